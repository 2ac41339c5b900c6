#include "conversion/image_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "conversion/block_scanner.h"
#include "host/files.h"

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

struct ImageWriter {
  host::File image_file;
  std::array<std::uint8_t, kHoldBufferSize> hold_buffer{};
  std::size_t held_count = 0;
  bool truncate_pending = false;
  bool closing = false;
};
ImageWriter writer;

// Puts what was written so far on disk and lets the file go; the failure being reported is
// the one that counts.
void close_at_once() {
  writer.image_file.sync();
  writer.image_file.close();
}

[[noreturn]] void fail(Answer answer, Step where, bool close_now) {
  const std::uint8_t number = error_number(kWriteTable, answer);
  if (close_now || number == error::disk_full) close_at_once();
  report_fatal_error(number, where);
}

void write_out(Step where) {
  if (writer.truncate_pending) {
    writer.truncate_pending = false;
    // An image that was never cut must not take new bytes over its old ones.
    const Answer answer = writer.image_file.truncate_to_zero();
    if (answer != Answer::done) fail(answer, where, true);
  }
  if (writer.held_count == 0) return;
  const std::size_t count = writer.held_count;
  writer.held_count = 0;
  std::size_t taken = 0;
  const Answer answer = writer.image_file.write(writer.hold_buffer.data(), count, taken);
  if (answer == Answer::done && taken < count) fail(Answer::disk_full, where, true);
  if (answer != Answer::done) fail(answer, where, writer.closing);
}

}  // namespace

void create_disk_image(const std::string& name) {
  const std::string path = host_path_of(name, Step::open_disk);
  host::File file;
  Answer answer = host::open_file(path, host::Access::write_only, file);
  if (answer == Answer::file_missing) {
    answer = host::create_file(path, host::Access::write_only, file);
    if (answer != Answer::done) report_fatal_error(error_number(kCreateTable, answer), Step::open_disk);
  }
  if (answer != Answer::done) report_fatal_error(error_number(kOpenTable, answer), Step::open_disk);
  // Writing the tape image over itself would destroy it before it is read.
  if (is_tape_image(file)) {
    file.close();
    report_fatal_error(error::path_file_access_error, Step::open_disk);
  }
  writer.image_file = std::move(file);
  writer.truncate_pending = true;
  writer.held_count = 0;
  writer.closing = false;
}

void append_payload(const std::uint8_t* payload, std::size_t length) {
  while (length > 0) {
    if (writer.held_count == kHoldBufferSize) write_out(Step::append_payload);
    const std::size_t chunk = std::min(length, kHoldBufferSize - writer.held_count);
    std::memcpy(writer.hold_buffer.data() + writer.held_count, payload, chunk);
    writer.held_count += chunk;
    payload += chunk;
    length -= chunk;
  }
}

void close_disk_image(Step where) {
  if (!writer.image_file.is_open()) return;
  writer.closing = true;
  write_out(where);
  const Answer synced = writer.image_file.sync();
  const Answer closed = writer.image_file.close();
  if (synced != Answer::done) report_fatal_error(error_number(kWriteTable, synced), where);
  if (closed != Answer::done) report_fatal_error(error_number(kWriteTable, closed), where);
}

}  // namespace vespalun
