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

// The bytes that may be read from a block's payload on, its length whatever: so many can be
// copied at once.
inline constexpr std::size_t kPayloadReadable = 16;

// One block of the tape image; a block cut short by the end of the file is completed with 0x00.
struct TapeBlock {
  std::uint8_t type = 0;
  std::uint16_t length = 0;               // 1 to 256
  // length bytes (kPayloadReadable at least may be read), good until the next call
  const std::uint8_t* payload = nullptr;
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
  // Gives take each block left, in file order, as next_block would one after the other. The read
  // position stays in a register while the blocks lie whole in the buffer, whether they follow
  // each other directly or after a gap: otherwise every block waits for it to come back from
  // memory, after take's stores.
  template <typename Take>
  void for_each_block(Take take) {
    for (;;) {
      const std::uint8_t* at = next_;
      const std::uint8_t* const usable_end = usable_end_;
      std::size_t step = 0;  // the size of the last data block of the shortest lead-in
      TapeBlock block;
      for (;;) {
        const std::uint8_t* after = nullptr;
        if (static_cast<std::size_t>(usable_end - at) >= kWholeBlock) {
          const std::uint64_t head = head_at(at);
          if (((head ^ kShortDataHead) & kShortDataMask) == 0) {
            // A data block of the shortest lead-in, the usual make of a tape. The next block is
            // looked for where the last size puts it, so that reading it need not wait for this
            // block's length byte: a guess that a branch checks, which the barrier keeps from
            // being made a conditional move.
            const std::size_t size = block_at(at + 5, block) - at;
            after = at + step;
            if (size != step) [[unlikely]] {
              step = size;
              after = at + size;
              asm("" : "+r"(after));
            }
          } else {
            after = roomy_block_at(at, head, usable_end, block);
          }
        } else {
          after = whole_block_near_end(at, usable_end, block);
        }
        if (after == nullptr) {
          const SearchEnd found = search_.find_marker(at, usable_end, ScanState::scan1);
          if (found.state == ScanState::read_the_block)
            after = buffered_block_at(found.at, usable_end, block);
          if (after == nullptr) {
            next_ = found.at;
            const TapeBlock* const last = search_on(found.state);
            if (last == nullptr) return;
            take(*last);
            break;
          }
        }
        next_ = at = after;
        take(std::as_const(block));
      }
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
    if (static_cast<std::size_t>(usable_end - at) < kWholeBlock)
      return whole_block_near_end(at, usable_end, block);
    return roomy_block_at(at, head_at(at), usable_end, block);
  }
  // The first eight bytes from at.
  static std::uint64_t head_at(const std::uint8_t* at) {
    std::uint64_t head = 0;
    std::memcpy(&head, at, sizeof head);
    return head;
  }
  // The same where the longest block with the shortest lead-in fits, so that every length is
  // known to fit; head holds the first eight bytes.
  const std::uint8_t* roomy_block_at(const std::uint8_t* at, std::uint64_t head,
                                     const std::uint8_t* usable_end, TapeBlock& block) const {
    // FF FF FF 01, compared at once
    const auto first_four =
        static_cast<std::uint32_t>(std::endian::native == std::endian::little ? head : head >> 32);
    const std::uint8_t* marker_second = at + 4;
    if (first_four != kLeadInHead) {
      if (first_four != 0xFFFFFFFFu) return nullptr;
      const std::uint8_t* const marker = search_.end_of_lead_in(at + 4, usable_end);
      if (static_cast<std::size_t>(usable_end - marker) < 2 + kLongestBlockRest)
        return whole_block_near_end(at, usable_end, block);
      if (*marker != kMarkerFirst) return nullptr;
      marker_second = marker + 1;
    }
    if (*marker_second != kMarkerSecond) return nullptr;
    return block_at(marker_second + 1, block);
  }
  // FF FF FF 01 3C 01: the shortest lead-in, the marker and a data block's type, as read at once
  // with the length byte and the payload's first byte.
  static constexpr std::uint64_t kShortDataHead =
      std::endian::native == std::endian::little ? 0x0000013C'01FFFFFFull : 0xFFFFFF01'3C010000ull;
  static constexpr std::uint64_t kShortDataMask =
      std::endian::native == std::endian::little ? 0x0000FFFF'FFFFFFFFull : 0xFFFFFFFF'FFFF0000ull;
  static constexpr std::uint32_t kLeadInHead =
      std::endian::native == std::endian::little ? 0x01FFFFFFu : 0xFFFFFF01u;
  // The same, every length checked against usable_end; the block's header, or nothing. Out of
  // line, and the block left to the caller, so that the caller's block stays in registers.
  [[gnu::noinline]] const std::uint8_t* header_near_end(const std::uint8_t* at,
                                                        const std::uint8_t* usable_end) const {
    if (usable_end - at < 4) return nullptr;
    std::uint32_t head = 0;
    std::memcpy(&head, at, sizeof head);
    const std::uint8_t* marker_second = at + 4;
    if (head != kLeadInHead) {
      if (head != 0xFFFFFFFFu) return nullptr;
      const std::uint8_t* const marker = search_.end_of_lead_in(at + 4, usable_end);
      if (marker == usable_end || *marker != kMarkerFirst) return nullptr;
      marker_second = marker + 1;
    }
    if (marker_second == usable_end || *marker_second != kMarkerSecond) return nullptr;
    return fits(marker_second + 1, usable_end) ? marker_second + 1 : nullptr;
  }
  const std::uint8_t* whole_block_near_end(const std::uint8_t* at, const std::uint8_t* usable_end,
                                           TapeBlock& block) const {
    const std::uint8_t* const header = header_near_end(at, usable_end);
    return header == nullptr ? nullptr : block_at(header, block);
  }
  // Whether the block whose header is at `header` lies whole short of usable_end.
  static bool fits(const std::uint8_t* header, const std::uint8_t* usable_end) {
    if (usable_end - header < 3) return false;
    const std::size_t length = header[1] == 0 ? kLongestPayload : header[1];
    return static_cast<std::size_t>(usable_end - header) >= 2 + length + 1;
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
  // The block whose header is at `header`, when all of it is buffered short of usable_end: the
  // byte after its trailer, or nothing.
  static const std::uint8_t* buffered_block_at(const std::uint8_t* header,
                                               const std::uint8_t* usable_end, TapeBlock& block) {
    return fits(header, usable_end) ? block_at(header, block) : nullptr;
  }
  // Bytes that may still be delivered from the buffer before the read position reaches the limit.
  std::size_t usable() const { return static_cast<std::size_t>(usable_end_ - next_); }
  const TapeBlock* search_next_block();
  // The search on from next_, in state, where the buffered bytes ran out before a whole block.
  const TapeBlock* search_on(ScanState state);
  std::size_t read_bytes(std::uint8_t* destination, std::size_t count, Step where);
  int scan_read(Step where);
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
