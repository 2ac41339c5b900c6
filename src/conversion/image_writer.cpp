#include "conversion/image_writer.h"

#include <cstring>
#include <new>

namespace vespalun {
namespace {

using host::Answer;

// write_out: its cut, its write, and the sync and close that end it.
constexpr FailureRow kWriteRows[] = {
    {Answer::disk_full, error::disk_full},
    {Answer::sharing_violation, error::permission_denied},
    {Answer::access_refused, error::path_file_access_error},
    {Answer::io_error, error::device_fault},
};
constexpr FailureTable kWriteTable{kWriteRows, error::path_file_access_error};

}  // namespace

ImageWriter::~ImageWriter() {
  try {
    close_disk_image(Step::close_at_completion);
  } catch (const FatalError&) {
    // Only a run that ended some other way gets here; nothing is left to tell it to.
  }
}

void ImageWriter::allocate_hold_buffer() {
  hold_buffer.reset(new (std::nothrow) std::uint8_t[kHoldBufferSize + kShortPayload]);
  if (!hold_buffer) report_fatal_error(error::out_of_memory, Step::open_disk);
  held_count = 0;
  truncate_pending = true;
  closing_ = false;
}

void ImageWriter::take_disk_image(std::unique_ptr<host::File> image_file) {
  image_file_ = std::move(image_file);
  allocate_hold_buffer();
}

// Puts what was written so far on disk and lets the file go; the failure being reported is
// the one that counts.
void ImageWriter::close_at_once() {
  const std::unique_ptr<host::File> file = std::move(image_file_);
  file->sync();
  file->close();
}

void ImageWriter::fail(Answer answer, Step where, bool close_now) {
  const std::uint8_t number = error_number(kWriteTable, answer);
  if (close_now || number == error::disk_full) close_at_once();
  report_fatal_error(number, where);
}

void ImageWriter::write_out(Step where) {
  if (truncate_pending) {
    truncate_pending = false;
    // An image that was never cut must not take new bytes over its old ones.
    const Answer answer = image_file_->truncate_to_zero();
    if (answer != Answer::done) fail(answer, where, true);
  }
  if (held_count == 0) return;
  const std::size_t count = held_count;
  held_count = 0;
  std::size_t taken = 0;
  const Answer answer = image_file_->write(hold_buffer.get(), count, taken);
  if (answer == Answer::done && taken < count) fail(Answer::disk_full, where, true);
  if (answer != Answer::done) fail(answer, where, closing_);
}

// A payload is at most 256 bytes, so one that does not fit fills the buffer once: the buffer is
// filled from at, written out, and takes the rest. Returns where the next payload goes.
static_assert(kHoldBufferSize >= 256);
std::uint8_t* ImageWriter::append_with_write_out(std::uint8_t* at, const std::uint8_t* payload,
                                                 std::size_t length) {
  std::uint8_t* const start = hold_buffer.get();
  const auto room = static_cast<std::size_t>(start + kHoldBufferSize - at);
  std::memcpy(at, payload, room);
  held_count = kHoldBufferSize;
  write_out(Step::append_payload);
  std::memcpy(start, payload + room, length - room);
  return start + (length - room);
}

void ImageWriter::close_disk_image(Step where) {
  if (!image_file_) return;
  closing_ = true;
  write_out(where);
  const std::unique_ptr<host::File> file = std::move(image_file_);
  const Answer synced = file->sync();
  const Answer closed = file->close();
  if (synced != Answer::done) report_fatal_error(error_number(kWriteTable, synced), where);
  if (closed != Answer::done) report_fatal_error(error_number(kWriteTable, closed), where);
}

}  // namespace vespalun
