#include "conversion/image_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "conversion/file_name.h"

namespace vespalun {
namespace {

using host::Answer;

constexpr FailureRow kOpenRows[] = {
    {Answer::path_missing, error::path_not_found},
    {Answer::sharing_violation, error::permission_denied},
    {Answer::access_refused, error::path_file_access_error},
    {Answer::not_a_file, error::path_file_access_error},
    {Answer::bad_name, error::bad_file_name},
    {Answer::no_memory, error::out_of_memory},
};
constexpr FailureTable kOpenTable{kOpenRows, error::too_many_files};

constexpr FailureRow kCreateRows[] = {
    {Answer::access_refused, error::too_many_files},
    {Answer::no_entry_room, error::too_many_files},
    {Answer::path_missing, error::path_not_found},
    {Answer::bad_name, error::bad_file_name},
    {Answer::no_memory, error::out_of_memory},
};
constexpr FailureTable kCreateTable{kCreateRows, error::too_many_files};

// write_out: its cut, its write, and the sync and close that end it.
constexpr FailureRow kWriteRows[] = {
    {Answer::disk_full, error::disk_full},
    {Answer::sharing_violation, error::permission_denied},
    {Answer::access_refused, error::path_file_access_error},
};
constexpr FailureTable kWriteTable{kWriteRows, error::path_file_access_error};

}  // namespace

ImageWriter::ImageWriter(std::size_t hold_size) : hold_size_(std::max<std::size_t>(hold_size, 1)) {}

ImageWriter::~ImageWriter() {
  try {
    close_disk_image(Step::close_at_completion);
  } catch (const FatalError&) {
    // Only a run that ended some other way gets here; nothing is left to tell it to.
  }
}

void ImageWriter::allocate_hold_buffer() {
  hold_buffer.reset(new (std::nothrow) std::uint8_t[hold_size_]);
  if (!hold_buffer) report_fatal_error(error::out_of_memory, Step::open_disk);
  held_count = 0;
  truncate_pending = true;
  closing_ = false;
}

void ImageWriter::create_disk_image(host::FileSystem& files, const std::string& name,
                                    const host::FileId& tape_image) {
  std::unique_ptr<host::File> file;
  Answer answer = Answer::done;
  try {
    host::DosPath resolved;
    const std::uint8_t failure = resolve_on_host(name, files, resolved);
    if (failure != 0) report_fatal_error(failure, Step::open_disk);
    const std::string path = files.host_path(resolved);
    allocate_hold_buffer();
    // Writing the tape image over itself would destroy it before it is read.
    if (files.identify(path) == tape_image)
      report_fatal_error(error::path_file_access_error, Step::open_disk);

    answer = files.open(path, host::Access::write_only, host::Hold::exclusive, file);
    if (answer == Answer::file_missing) {
      answer = files.create(path, host::Access::write_only, host::Hold::exclusive, file);
      if (answer != Answer::done) report_fatal_error(error_number(kCreateTable, answer), Step::open_disk);
    }
  } catch (const std::bad_alloc&) {
    report_fatal_error(error::out_of_memory, Step::open_disk);
  }
  if (answer != Answer::done) report_fatal_error(error_number(kOpenTable, answer), Step::open_disk);
  image_file_ = std::move(file);
}

void ImageWriter::write_to(std::unique_ptr<host::File> image_file) {
  allocate_hold_buffer();
  image_file_ = std::move(image_file);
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

void ImageWriter::append_with_write_out(const std::uint8_t* payload, std::size_t length) {
  while (length > 0) {
    if (held_count == hold_size_) write_out(Step::append_payload);
    const std::size_t chunk = std::min(length, hold_size_ - held_count);
    std::memcpy(hold_buffer.get() + held_count, payload, chunk);
    held_count += chunk;
    payload += chunk;
    length -= chunk;
  }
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
