#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "failure/fatal_error.h"
#include "host/file_system.h"

namespace vespalun {

inline constexpr std::size_t kHoldBufferSize = 512;

// Writes the disk image: payloads gathered in hold_buffer, handed over kHoldBufferSize bytes at
// a time, the file cut once before its first write. Failures are reported, never returned.
class ImageWriter {
 public:
  ImageWriter() = default;
  // A disk image still open is written out and closed, whatever ends the run.
  ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  // Takes the disk image, opened for writing and not yet cut, to write the payloads to.
  void take_disk_image(std::unique_ptr<host::File> image_file);
  // Appends one payload of 1 to 256 bytes.
  void append_payload(const std::uint8_t* payload, std::size_t length) {
    // Most payloads fit in what is left of the buffer; short ones are copied without a call.
    if (length <= kHoldBufferSize - held_count) {
      std::uint8_t* const to = hold_buffer.get() + held_count;
      if (length <= 16) {
        for (std::size_t i = 0; i < length; ++i) to[i] = payload[i];
      } else {
        std::memcpy(to, payload, length);
      }
      held_count += length;
      return;
    }
    append_with_write_out(payload, length);
  }
  // Writes out what is held and closes; does nothing when the disk image is not open.
  void close_disk_image(Step where);

 private:
  void append_with_write_out(const std::uint8_t* payload, std::size_t length);
  void allocate_hold_buffer();
  void write_out(Step where);
  [[noreturn]] void fail(host::Answer answer, Step where, bool close_now);
  void close_at_once();

  std::unique_ptr<host::File> image_file_;
  std::unique_ptr<std::uint8_t[]> hold_buffer;
  std::size_t held_count = 0;
  bool truncate_pending = false;
  bool closing_ = false;
};

}  // namespace vespalun
