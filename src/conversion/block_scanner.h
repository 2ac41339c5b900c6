#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "failure/fatal_error.h"
#include "host/file_system.h"

namespace vespalun {

inline constexpr std::size_t kLongestPayload = 256;
inline constexpr std::size_t kReadBufferSize = 64 * 1024;

// One block of the tape image; a block cut short by the end of the file is completed with 0x00.
struct TapeBlock {
  std::uint8_t type = 0;
  std::uint16_t length = 0;               // 1 to 256
  const std::uint8_t* payload = nullptr;  // length bytes, good until the next call
  std::uint8_t trailer = 0;
};

// Reads the blocks of a tape image in file order, through a buffer of buffer_size bytes.
// Failures are reported, never returned.
class BlockScanner {
 public:
  explicit BlockScanner(std::size_t buffer_size = kReadBufferSize);

  // Opens the tape image (creating it empty when missing) and holds it, shared with readers.
  void open_tape_image(host::FileSystem& files, const std::string& name);
  // Scans a file that is already open.
  void scan_file(std::unique_ptr<host::File> tape_image);
  std::uint64_t tape_length();
  // The next block, or nothing at the end of the tape image.
  std::optional<TapeBlock> next_block();
  // Does nothing when the tape image is not open.
  void close_tape_image(Step where);

  bool is_open() const { return tape_image_ != nullptr; }
  host::FileId identity() const { return tape_image_->identity(); }

 private:
  void allocate_buffer(Step where);
  bool refill(Step where);
  std::size_t room_before_limit() const;
  std::size_t read_bytes(std::uint8_t* destination, std::size_t count, Step where);
  int scan_read(Step where);
  bool scan_buffered(int& state);
  std::optional<TapeBlock> read_block();

  std::unique_ptr<host::File> tape_image_;
  std::size_t buffer_size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffered_ = 0;  // bytes in buffer_
  std::size_t taken_ = 0;     // of those, the bytes already delivered
  std::int64_t read_position_ = 0;
  // A block that does not lie whole in the buffer is put together here.
  std::array<std::uint8_t, kLongestPayload> payload_{};
};

}  // namespace vespalun
