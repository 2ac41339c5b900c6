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
// A payload of up to so many bytes is copied as so many at once, from bytes that can be read, into
// room kept after the hold buffer for them: without a call, without a loop.
inline constexpr std::size_t kShortPayload = 16;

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
  // Appends one payload of 1 to 256 bytes, kShortPayload bytes at least readable from it.
  void append_payload(const std::uint8_t* payload, std::size_t length) {
    Appender(*this).append(payload, length);
  }

  // Appends payloads with the hold buffer's cursor kept in a register, where the writer's own
  // count would be stored and loaded again around every call of the loop it runs in. While one
  // lives, nothing else may touch the writer; it hands the count back as it goes, whatever ends
  // it.
  class Appender {
   public:
    explicit Appender(ImageWriter& writer)
        : writer_(writer),
          start_(writer.hold_buffer.get()),
          at_(start_ + writer.held_count),
          end_(start_ + kHoldBufferSize) {}
    ~Appender() { writer_.held_count = static_cast<std::size_t>(at_ - start_); }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Appends one payload of 1 to 256 bytes, kShortPayload bytes at least readable from it.
    void append(const std::uint8_t* payload, std::size_t length) {
      // Most payloads fit in what is left of the buffer.
      if (length <= static_cast<std::size_t>(end_ - at_)) {
        if (length <= kShortPayload) {
          std::memcpy(at_, payload, kShortPayload);
        } else {
          std::memcpy(at_, payload, length);
        }
        at_ += length;
        return;
      }
      std::uint8_t* const at = at_;
      // Held bytes that a failed write-out leaves are lost: none are held while it runs.
      at_ = start_;
      at_ = writer_.append_with_write_out(at, payload, length);
    }

   private:
    ImageWriter& writer_;
    std::uint8_t* const start_;
    std::uint8_t* at_;
    std::uint8_t* const end_;
  };

  // Writes out what is held and closes; does nothing when the disk image is not open.
  void close_disk_image(Step where);

 private:
  std::uint8_t* append_with_write_out(std::uint8_t* at, const std::uint8_t* payload,
                                      std::size_t length);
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
