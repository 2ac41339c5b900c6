#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "conversion/marker_search.h"
#include "failure/fatal_error.h"
#include "host/file_system.h"

namespace vespalun {

inline constexpr std::size_t kLongestPayload = 256;
inline constexpr std::size_t kReadBufferSize = 64 * 1024;
// The read position is a signed 32-bit count: no read may carry it to 2^31.
inline constexpr std::int64_t kPositionLimit = std::int64_t{1} << 31;
// The longest block after its marker: the header, the longest payload and the trailer byte.
inline constexpr std::size_t kLongestBlockRest = 2 + kLongestPayload + 1;

// One block of the tape image; a block cut short by the end of the file is completed with 0x00.
struct TapeBlock {
  std::uint8_t type = 0;
  std::uint16_t length = 0;               // 1 to 256
  const std::uint8_t* payload = nullptr;  // length bytes, good until the next call
  std::uint8_t trailer = 0;
};

// Reads the blocks of a tape image in file order, through a buffer of buffer_size bytes, the
// marker searched for with the loops given. Failures are reported, never returned.
class BlockScanner {
 public:
  explicit BlockScanner(std::size_t buffer_size = kReadBufferSize,
                        SearchLoops loops = fastest_loops());

  // Takes the tape image, opened, and gets ready to scan it from its start.
  void take_tape_image(std::unique_ptr<host::File> tape_image);
  std::uint64_t tape_length();
  // The next block, good until the next call; nothing at the end of the tape image.
  const TapeBlock* next_block() {
    if (const std::uint8_t* const after = whole_block_at(next_, usable_end_, block_)) {
      next_ = after;
      return &block_;
    }
    return search_next_block();
  }
  // Gives take each block left, in file order, as next_block would one after the other. The
  // read position stays in a register while blocks follow each other directly: otherwise every
  // block waits for it to come back from memory, after take's stores.
  template <typename Take>
  void for_each_block(Take take) {
    for (;;) {
      const std::uint8_t* at = next_;
      const std::uint8_t* const usable_end = usable_end_;
      TapeBlock block;
      while (const std::uint8_t* const after = whole_block_at(at, usable_end, block)) {
        next_ = at = after;
        take(std::as_const(block));
      }
      const TapeBlock* const found = search_next_block();
      if (found == nullptr) return;
      take(*found);
    }
  }
  // Does nothing when the tape image is not open.
  void close_tape_image(Step where);

 private:
  void allocate_buffer(Step where);
  bool refill(Step where);
  static constexpr std::size_t kWholeBlock = 5 + kLongestBlockRest;
  // The block whose lead-in starts at `at` (three 0xFF or more, then the marker), from the first
  // state, when all of it is buffered short of usable_end: the byte after it, or nothing.
  const std::uint8_t* whole_block_at(const std::uint8_t* at, const std::uint8_t* usable_end,
                                     TapeBlock& block) const {
    if (static_cast<std::size_t>(usable_end - at) < kWholeBlock) return nullptr;
    std::uint32_t head = 0;  // FF FF FF 01, compared at once
    std::memcpy(&head, at, sizeof head);
    constexpr std::uint32_t kLeadInHead =
        std::endian::native == std::endian::little ? 0x01FFFFFFu : 0xFFFFFF01u;
    const std::uint8_t* marker_second = at + 4;
    if (head != kLeadInHead) {
      if (head != 0xFFFFFFFFu) return nullptr;
      const std::uint8_t* const marker = search_.end_of_lead_in(at + 4, usable_end);
      if (static_cast<std::size_t>(usable_end - marker) < 2 + kLongestBlockRest ||
          *marker != kMarkerFirst)
        return nullptr;
      marker_second = marker + 1;
    }
    if (*marker_second != kMarkerSecond) return nullptr;
    return block_at(marker_second + 1, block);
  }
  // The block whose header is at `header`, all of it buffered: the byte after its trailer.
  static const std::uint8_t* block_at(const std::uint8_t* header, TapeBlock& block) {
    const std::size_t length = header[1] == 0 ? kLongestPayload : header[1];
    block.type = header[0];
    block.length = static_cast<std::uint16_t>(length);
    block.payload = header + 2;
    block.trailer = header[2 + length];
    return header + 2 + length + 1;
  }
  // Bytes that may still be delivered from the buffer before the read position reaches the limit.
  std::size_t usable() const { return static_cast<std::size_t>(usable_end_ - next_); }
  const TapeBlock* search_next_block();
  std::size_t read_bytes(std::uint8_t* destination, std::size_t count, Step where);
  int scan_read(Step where);
  const TapeBlock* read_block();
  // A block that does not lie whole in the buffer.
  const TapeBlock* read_cut_block();

  std::unique_ptr<host::File> tape_image_;
  std::size_t buffer_size_;
  MarkerSearch search_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  const std::uint8_t* next_ = nullptr;        // the next byte to deliver
  const std::uint8_t* end_ = nullptr;         // the end of the buffered bytes
  const std::uint8_t* usable_end_ = nullptr;  // no further than end_, short of the limit
  std::int64_t buffer_position_ = 0;          // the read position of the buffer's first byte
  TapeBlock block_;
  // A block that does not lie whole in the buffer is put together here.
  std::array<std::uint8_t, kLongestPayload> payload_{};
};

}  // namespace vespalun
