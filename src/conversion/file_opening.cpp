#include "conversion/file_opening.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>

#include "conversion/file_name.h"
#include "failure/fatal_error.h"

namespace vespalun {
namespace {

using host::Access;
using host::Answer;
using host::Hold;

// Where the opening is refused: one column of the table each. The file's identity and its hold
// count as its opening.
enum Opening : std::size_t { open_tape, create_tape, open_disk, create_disk, kOpenings };

struct OpeningRow {
  Answer answer;
  std::array<std::uint8_t, kOpenings> number;  // open tape, create tape, open disk, create disk
};

// Answers without a row of their own are the drive's (the device table), else the last row's.
constexpr OpeningRow kRows[] = {
    {Answer::path_missing,
     {error::path_not_found, error::path_not_found, error::path_not_found, error::path_not_found}},
    {Answer::sharing_violation,
     {error::permission_denied, error::permission_denied, error::permission_denied,
      error::permission_denied}},
    {Answer::access_refused,
     {error::path_file_access_error, error::too_many_files, error::path_file_access_error,
      error::too_many_files}},
    // Creating: a name taken meanwhile by something not a file refuses the opening that follows.
    {Answer::not_a_file,
     {error::path_file_access_error, error::path_file_access_error, error::path_file_access_error,
      error::path_file_access_error}},
    {Answer::no_entry_room,
     {error::path_file_access_error, error::too_many_files, error::too_many_files,
      error::too_many_files}},
    // Creating: a file another run made meanwhile, gone before it could be opened.
    {Answer::file_missing,
     {error::path_file_access_error, error::file_not_found, error::too_many_files,
      error::file_not_found}},
    {Answer::bad_name,
     {error::bad_file_name, error::bad_file_name, error::bad_file_name, error::bad_file_name}},
    {Answer::no_memory,
     {error::out_of_memory, error::out_of_memory, error::out_of_memory, error::out_of_memory}},
    // Creating either file, and opening the disk image, are writes to the drive.
    {Answer::io_error,
     {error::device_io_error, error::device_fault, error::device_fault, error::device_fault}},
    {Answer::other,
     {error::path_file_access_error, error::path_file_access_error, error::too_many_files,
      error::too_many_files}},
};
constexpr const OpeningRow& kAnyOther = kRows[std::size(kRows) - 1];

std::uint8_t number_at(Opening opening, Answer answer) {
  for (const OpeningRow& row : kRows) {
    if (row.answer == answer) return row.number[opening];
  }
  return error_number(FailureTable{{}, kAnyOther.number[opening]}, answer);
}

Step step_of(Opening opening) { return opening < open_disk ? Step::open_tape : Step::open_disk; }

void check(Opening opening, Answer answer) {
  if (answer != Answer::done) report_fatal_error(number_at(opening, answer), step_of(opening));
}

// Refused for want of access rights: narrower access may still be granted.
bool is_refusal(Answer answer) {
  return answer == Answer::access_refused || answer == Answer::sharing_violation ||
         answer == Answer::write_protected;
}

// The host's own name for name; a name that cannot be resolved fails here.
std::string host_path_of(host::FileSystem& files, const std::string& name, Step where) {
  host::DosPath resolved;
  const std::uint8_t failure = resolve_dos_name(name, files, resolved);
  if (failure != 0) report_fatal_error(failure, where);
  return files.host_path(resolved);
}

// The file opened, or created where it is missing; a refused creation is reported, as creating.
Answer open_or_create(host::FileSystem& files, const std::string& path, Access access, Hold hold,
                      Opening creating, std::unique_ptr<host::File>& file) {
  const Answer answer = files.open(path, access, hold, file);
  if (answer != Answer::file_missing) return answer;
  const Answer created = files.create(path, access, hold, file);
  check(creating, created);
  return created;
}

// A file that standard output or standard error goes into (`> game.dsk`, `>> game.k7`): the
// run's texts would land in the tape image as it is read, or among the disk image's bytes.
void refuse_output_file(host::FileSystem& files, const std::optional<host::FileId>& file,
                        Step where) {
  if (file && files.takes_output(*file)) report_fatal_error(error::path_file_access_error, where);
}

template <typename Open>
std::unique_ptr<host::File> reporting_no_memory(Step where, Open open) {
  try {
    return open();
  } catch (const std::bad_alloc&) {
    report_fatal_error(error::out_of_memory, where);
  }
}

}  // namespace

std::unique_ptr<host::File> open_tape_image(host::FileSystem& files, const std::string& name,
                                            host::FileId& identity) {
  return reporting_no_memory(Step::open_tape, [&] {
    const std::string path = host_path_of(files, name, Step::open_tape);
    std::unique_ptr<host::File> file;
    Answer answer =
        open_or_create(files, path, Access::read_write, Hold::shared, create_tape, file);
    // Refused: reading alone. Never writing alone: a file that cannot be read is never
    // scanned, and such a run would only cut the disk image.
    if (is_refusal(answer)) answer = files.open(path, Access::read_only, Hold::shared, file);
    // A host that holds files by their opening refuses the one the output is written into.
    if (answer == Answer::sharing_violation)
      refuse_output_file(files, files.identify(path), Step::open_tape);
    check(open_tape, answer);
    check(open_tape, file->identity(identity));
    refuse_output_file(files, identity, Step::open_tape);
    check(open_tape, file->hold(Hold::shared));
    return file;
  });
}

std::unique_ptr<host::File> open_disk_image(host::FileSystem& files, const std::string& name,
                                            const host::FileId& tape_image) {
  return reporting_no_memory(Step::open_disk, [&] {
    const std::string path = host_path_of(files, name, Step::open_disk);
    std::unique_ptr<host::File> file;
    const Answer answer =
        open_or_create(files, path, Access::write_only, Hold::exclusive, create_disk, file);
    // Writing the tape image over itself would destroy it before it is read. A host that holds
    // files by their opening refuses the run's own tape image as it refuses another run's.
    const auto same_file = [] { report_fatal_error(error::path_file_access_error, Step::open_disk); };
    if (answer == Answer::sharing_violation) {
      const std::optional<host::FileId> held = files.identify(path);
      if (held == tape_image) same_file();
      refuse_output_file(files, held, Step::open_disk);
    }
    check(open_disk, answer);
    host::FileId identity;
    check(open_disk, file->identity(identity));
    // Before the hold, which the run's own hold on the tape image would refuse.
    if (identity == tape_image) same_file();
    refuse_output_file(files, identity, Step::open_disk);
    check(open_disk, file->hold(Hold::exclusive));
    return file;
  });
}

}  // namespace vespalun
