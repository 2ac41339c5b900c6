// The run on files in memory: every row of each step's failure table, with the report it gives
// and what the disk image holds after it; a closing that fails after a report; the ending at
// the console.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"
#include "host/memory/memory_host.h"
#include "support/tape_bytes.h"
#include "support/locations.h"

namespace vespalun {
namespace {

using host::Access;
using host::Answer;
using host::Hold;
using host::memory::Fault;
using host::memory::MemoryFileSystem;
using host::memory::Operation;
using testing::block;
using testing::prompt;
using testing::report_row;
namespace at = testing::at;

constexpr char kTape[] = "/game.k7";
constexpr char kImage[] = "/game.dsk";
const std::string kOldImage = "the image of an earlier run";
// 600 payload bytes: one write of 512 while appending, one of 88 at the closing.
const std::string kFirst(250, 'a');
const std::string kSecond(250, 'b');
const std::string kThird(100, 'c');
const std::string kTapeBytes = block(1, kFirst) + block(2, "dropped") + block(1, kSecond) +
                               block(1, kThird);
const std::string kWhole = kFirst + kSecond + kThird;

struct Outcome {
  std::string output;
  std::optional<std::string> image;  // nothing when there is no disk image
  int key_waits = 0;
};

Outcome run(MemoryFileSystem& files, bool at_console = false) {
  host::memory::MemoryConsole console;
  if (at_console) {
    console.input_console = console.output_console = true;
    for (const char c : std::string("game")) console.keys.push_back({host::Key::typed, {c}});
    console.keys.push_back({host::Key::enter, {}});
  } else {
    console.input = "game\r";
  }
  const int status = run_conversion(console, files);
  // The status tells a completed run from every other end.
  EXPECT_EQ(status, console.output.ends_with(testing::completion()) ? 0 : 1) << console.output;
  Outcome outcome;
  outcome.output = console.output;
  if (files.exists(kImage)) outcome.image = files.contents(kImage);
  outcome.key_waits = console.key_waits;
  return outcome;
}

struct TableCase {
  std::string what;
  std::function<void(MemoryFileSystem&)> setup;
  std::string message;
  std::string_view location;
  std::optional<std::string> image;
  std::string before_row = "";  // what the run writes before the failing step
};

void PrintTo(const TableCase& c, std::ostream* out) { *out << c.what; }

class FailureTable : public ::testing::TestWithParam<TableCase> {};

// The tape image is never written or cut, nor opened for writing alone.
void expect_tape_untouched(const MemoryFileSystem& files, const std::string& before) {
  EXPECT_EQ(files.contents(kTape), before);
  const auto tape = files.entry(kTape);
  if (!tape) return;
  EXPECT_EQ(tape->counts[static_cast<std::size_t>(Operation::write)], 0);
  EXPECT_EQ(tape->counts[static_cast<std::size_t>(Operation::cut)], 0);
  if (files.entry(kImage) == tape) return;  // opened as the disk image, then refused
  for (const Access access : tape->openings) EXPECT_NE(access, Access::write_only);
}

TEST_P(FailureTable, ReportsTheRowAndLeavesTheImageAsPromised) {
  MemoryFileSystem files;
  GetParam().setup(files);
  const std::string tape = files.contents(kTape);  // a missing one is created empty
  const Outcome outcome = run(files);
  EXPECT_EQ(outcome.output, prompt() + "game\r\n" + GetParam().before_row +
                                report_row(GetParam().message, GetParam().location));
  EXPECT_EQ(outcome.image, GetParam().image);
  expect_tape_untouched(files, tape);
}

// The tape image, and an earlier disk image beside it.
void both(MemoryFileSystem& files) {
  files.add_file(kTape, kTapeBytes);
  files.add_file(kImage, kOldImage);
}

std::function<void(MemoryFileSystem&)> refusing(const char* path, Operation operation,
                                                Answer answer, bool tape_exists = true,
                                                bool image_exists = true) {
  return [=](MemoryFileSystem& files) {
    if (tape_exists) files.add_file(kTape, kTapeBytes);
    if (image_exists) files.add_file(kImage, kOldImage);
    files.fail(path, Fault{operation, 1, answer, 0, true});
  };
}

std::function<void(MemoryFileSystem&)> failing(const char* path, Fault fault,
                                               std::string tape = kTapeBytes) {
  return [=](MemoryFileSystem& files) {
    files.add_file(kTape, tape);
    files.add_file(kImage, kOldImage);
    files.fail(path, fault);
  };
}

struct Row {
  Answer answer;
  const char* message;
};

// One case for each row of a table: its answers with their messages.
std::vector<TableCase> rows_of(const std::string& step, const std::vector<Row>& rows,
                               const std::function<std::function<void(MemoryFileSystem&)>(Answer)>& setup,
                               std::string_view location, std::optional<std::string> image) {
  std::vector<TableCase> cases;
  for (const Row& row : rows) {
    std::string what = step + "_" + std::to_string(static_cast<int>(row.answer));
    cases.push_back({what, setup(row.answer), row.message, location, image});
  }
  return cases;
}

// The drive's own failures, the same at every step.
const std::vector<Row> kDeviceRows = {
    {Answer::write_protected, "Permission denied"}, {Answer::not_ready, "Disk not ready"},
    {Answer::unknown_medium, "Disk-media error"},   {Answer::write_fault, "Device fault"},
    {Answer::no_unit, "Device unavailable"},        {Answer::device_failure, "Device I/O error"},
};

std::vector<Row> with_device_rows(std::vector<Row> rows) {
  rows.insert(rows.end(), kDeviceRows.begin(), kDeviceRows.end());
  return rows;
}

std::vector<TableCase> all_cases() {
  std::vector<TableCase> cases;
  const auto add = [&](std::vector<TableCase> more) {
    cases.insert(cases.end(), more.begin(), more.end());
  };
  // Opening the tape image: every access refused in turn, or one refusal that ends it at once.
  add(rows_of("OpenTape",
              with_device_rows({{Answer::path_missing, "Path not found"},
                                {Answer::sharing_violation, "Permission denied"},
                                {Answer::access_refused, "Path/File access error"},
                                {Answer::not_a_file, "Path/File access error"},
                                {Answer::bad_name, "Bad file name"},
                                {Answer::no_memory, "Out of memory"},
                                {Answer::too_many_open, "Path/File access error"},
                                {Answer::io_error, "Device I/O error"},
                                {Answer::other, "Path/File access error"}}),
              [](Answer a) { return refusing(kTape, Operation::open, a); }, at::open_tape,
              kOldImage));
  // Read alone where reading and writing are refused; never written alone.
  add(rows_of("NarrowTape",
              with_device_rows({{Answer::sharing_violation, "Permission denied"},
                                {Answer::access_refused, "Path/File access error"},
                                {Answer::not_a_file, "Path/File access error"},
                                {Answer::other, "Path/File access error"}}),
              [](Answer a) {
                return [=](MemoryFileSystem& files) {
                  both(files);
                  files.fail(kTape, Fault{Operation::open, 1, Answer::access_refused, 0, true,
                                          Access::read_write});
                  files.fail(kTape, Fault{Operation::open, 1, a, 0, true, Access::read_only});
                };
              },
              at::open_tape, kOldImage));
  // The opened file cannot say which it is: the device failed.
  add(rows_of("IdentifyTape", {{Answer::io_error, "Device I/O error"}},
              [](Answer a) { return failing(kTape, Fault{Operation::identify, 1, a}); },
              at::open_tape, kOldImage));
  add(rows_of("IdentifyImage", {{Answer::io_error, "Device fault"}},
              [](Answer a) { return failing(kImage, Fault{Operation::identify, 1, a}); },
              at::open_disk, kOldImage));
  cases.push_back({"TapeHeldAtEveryOpening",
                   failing(kTape, Fault{Operation::open, 1, Answer::sharing_violation, 0, true}),
                   "Permission denied", at::open_tape, kOldImage});
  // Creating a missing tape image.
  add(rows_of("CreateTape",
              with_device_rows({{Answer::access_refused, "Too many files"},
                                {Answer::no_entry_room, "Too many files"},
                                {Answer::path_missing, "Path not found"},
                                {Answer::sharing_violation, "Permission denied"},
                                {Answer::file_missing, "File not found"},
                                {Answer::bad_name, "Bad file name"},
                                {Answer::no_memory, "Out of memory"},
                                {Answer::too_many_open, "Path/File access error"},
                                {Answer::io_error, "Device fault"},
                                {Answer::other, "Path/File access error"}}),
              [](Answer a) { return refusing(kTape, Operation::create, a, false); }, at::open_tape,
              kOldImage));
  const std::vector<Row> read_rows = with_device_rows({
      {Answer::sharing_violation, "Permission denied"},
      {Answer::access_refused, "Path/File access error"},
      {Answer::io_error, "Device I/O error"},
      {Answer::other, "Path/File access error"},
  });
  add(rows_of("Measure", read_rows,
              [](Answer a) { return failing(kTape, Fault{Operation::measure, 1, a}); },
              at::measure_tape, kOldImage));
  // The first scan read: the disk image is open, not yet cut; the closing cuts it.
  add(rows_of("Read", read_rows,
              [](Answer a) { return failing(kTape, Fault{Operation::read, 1, a}); },
              at::scan_first_lead_in, ""));
  std::vector<TableCase> empty = rows_of(
      "CloseEmptyTape", read_rows,
      [](Answer a) { return failing(kTape, Fault{Operation::close, 1, a}, ""); },
      at::close_empty_tape, kOldImage);
  for (TableCase& c : empty) c.before_row = "Fichier non trouve\r\n";
  add(empty);
  // Opening an existing disk image leaves it as it was.
  add(rows_of("OpenImage",
              with_device_rows({{Answer::path_missing, "Path not found"},
                                {Answer::sharing_violation, "Permission denied"},
                                {Answer::access_refused, "Path/File access error"},
                                {Answer::not_a_file, "Path/File access error"},
                                {Answer::bad_name, "Bad file name"},
                                {Answer::no_memory, "Out of memory"},
                                {Answer::too_many_open, "Too many files"},
                                {Answer::io_error, "Device fault"},
                                {Answer::other, "Too many files"}}),
              [](Answer a) { return refusing(kImage, Operation::open, a); }, at::open_disk,
              kOldImage));
  add(rows_of("CreateImage",
              with_device_rows({{Answer::access_refused, "Too many files"},
                                {Answer::no_entry_room, "Too many files"},
                                {Answer::path_missing, "Path not found"},
                                {Answer::sharing_violation, "Permission denied"},
                                {Answer::not_a_file, "Path/File access error"},
                                {Answer::file_missing, "File not found"},
                                {Answer::too_many_open, "Too many files"},
                                {Answer::io_error, "Device fault"},
                                {Answer::other, "Too many files"}}),
              [](Answer a) { return refusing(kImage, Operation::create, a, true, false); },
              at::open_disk, std::nullopt));
  // A write while appending that is refused loses its 512 bytes; nothing more comes.
  const std::vector<Row> write_rows = with_device_rows({
      {Answer::disk_full, "Disk full"},
      {Answer::io_error, "Device fault"},
      {Answer::sharing_violation, "Permission denied"},
      {Answer::access_refused, "Path/File access error"},
      {Answer::other, "Path/File access error"},
  });
  add(rows_of("Append", write_rows,
              [](Answer a) { return failing(kImage, Fault{Operation::write, 1, a}); },
              at::append_payload, ""));
  // The last write, at the closing: the image keeps the first 512 bytes.
  add(rows_of("CloseWrite", write_rows,
              [](Answer a) { return failing(kImage, Fault{Operation::write, 2, a}); },
              at::close_at_completion, kWhole.substr(0, 512)));
  add(rows_of("Sync", write_rows,
              [](Answer a) { return failing(kImage, Fault{Operation::sync, 1, a}); },
              at::close_at_completion, kWhole));
  add(rows_of("CloseImage", write_rows,
              [](Answer a) { return failing(kImage, Fault{Operation::close, 1, a}); },
              at::close_at_completion, kWhole));
  add(rows_of("CloseTape", read_rows,
              [](Answer a) { return failing(kTape, Fault{Operation::close, 1, a}); },
              at::close_at_completion, kWhole));
  // A cut that fails leaves the earlier image whole: nothing is written over it.
  add(rows_of("Cut", write_rows,
              [](Answer a) { return failing(kImage, Fault{Operation::cut, 1, a}); },
              at::append_payload, kOldImage));
  // Short writes are a full disk: the image keeps what the disk took, and is closed at once.
  cases.push_back({"ShortWriteWhileAppending",
                   failing(kImage, Fault{Operation::write, 1, Answer::done, 100}), "Disk full",
                   at::append_payload, kWhole.substr(0, 100)});
  cases.push_back({"ShortWriteAtTheClosing",
                   failing(kImage, Fault{Operation::write, 2, Answer::done, 7}), "Disk full",
                   at::close_at_completion, kWhole.substr(0, 512 + 7)});
  // The same file under two names is never its own disk image.
  cases.push_back({"ImageIsTheTape",
                   [](MemoryFileSystem& files) {
                     files.add_file(kTape, kTapeBytes);
                     files.link(kImage, kTape);
                   },
                   "Path/File access error", at::open_disk, kTapeBytes});
  // A host that holds files by their opening refuses the run's own tape image as another's:
  // others may only read it.
  cases.push_back({"ImageIsTheTapeHeldByItsOpening",
                   [](MemoryFileSystem& files) {
                     files.add_file(kTape, kTapeBytes);
                     files.link(kImage, kTape);
                     files.fail(kImage, Fault{Operation::open, 1, Answer::sharing_violation, 0,
                                              true, Access::write_only});
                   },
                   "Path/File access error", at::open_disk, kTapeBytes});
  // Standard output or standard error going into either file, which a host that holds files
  // by their opening may refuse first: refused at that file's opening, nothing cut or read.
  for (const bool held_by_opening : {false, true}) {
    const std::string how = held_by_opening ? "HeldByItsOpening" : "";
    for (const char* path : {kTape, kImage}) {
      const bool tape = path == std::string(kTape);
      cases.push_back({std::string(tape ? "OutputIntoTheTape" : "OutputIntoTheImage") + how,
                       [=](MemoryFileSystem& files) {
                         both(files);
                         files.output_into(path);
                         if (held_by_opening)
                           files.fail(path, Fault{Operation::open, 1,
                                                  Answer::sharing_violation, 0, true});
                       },
                       "Path/File access error", tape ? at::open_tape : at::open_disk,
                       kOldImage});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Steps, FailureTable, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.what; });

// Another run's hold on a file, taken as a run takes it.
std::unique_ptr<host::File> held(MemoryFileSystem& files, const char* path, Access access,
                                 Hold hold) {
  std::unique_ptr<host::File> file;
  EXPECT_EQ(files.open(path, access, hold, file), Answer::done);
  EXPECT_EQ(file->hold(hold), Answer::done);
  return file;
}

TEST(RunsThatMeet, AFileHeldByAnotherRunIsRefusedBeforeAnythingIsCut) {
  struct Held {
    const char* path;
    Access access;
    Hold hold;
    std::string_view location;
  };
  for (const Held& other : {Held{kTape, Access::read_write, Hold::exclusive, at::open_tape},
                            Held{kImage, Access::write_only, Hold::exclusive, at::open_disk},
                            Held{kImage, Access::read_only, Hold::shared, at::open_disk}}) {
    MemoryFileSystem files;
    both(files);
    const auto hold = held(files, other.path, other.access, other.hold);
    const Outcome outcome = run(files);
    EXPECT_EQ(outcome.output, prompt() + "game\r\n" +
                                  report_row("Permission denied", other.location))
        << other.path;
    EXPECT_EQ(outcome.image, kOldImage) << other.path;
    expect_tape_untouched(files, kTapeBytes);
  }
}

TEST(RunsThatMeet, AnotherReaderOfTheTapeImageLetsARunComplete) {
  MemoryFileSystem files;
  both(files);
  const auto reader = held(files, kTape, Access::read_only, Hold::shared);
  const Outcome outcome = run(files);
  EXPECT_EQ(outcome.output, prompt() + "game\r\n" + testing::completion());
  EXPECT_EQ(outcome.image, kWhole);
}

// Another run's hold let go between the tape image's first opening and the narrower one: the
// tape is read alone and converted, never opened for writing alone.
TEST(RunsThatMeet, ATapeImageHeldAtItsFirstOpeningIsReadAlone) {
  MemoryFileSystem files;
  both(files);
  files.fail(kTape, Fault{Operation::open, 1, Answer::sharing_violation});
  const Outcome outcome = run(files);
  EXPECT_EQ(outcome.output, prompt() + "game\r\n" + testing::completion());
  EXPECT_EQ(outcome.image, kWhole);
  EXPECT_EQ(files.entry(kTape)->openings, std::vector<Access>{Access::read_only});
  expect_tape_untouched(files, kTapeBytes);
}

// Two blocks more than one read: a read of the tape fails with bytes held, and the closing of
// the disk image that follows meets a full disk: a second row at the first row's address.
TEST(FailureEnding, AFailingClosingAddsARowAtTheFirstAddress) {
  std::string tape;
  while (tape.size() < 64 * 1024 + 600) tape += block(1, std::string(200, 'p'));
  MemoryFileSystem probe;
  probe.add_file(kTape, tape);
  probe.fail(kTape, Fault{Operation::read, 2, Answer::device_failure});
  const Outcome first = run(probe);
  const std::size_t writes = probe.entry(kImage)->write_sizes.size();
  ASSERT_GT(writes, 1u);
  ASSERT_EQ(first.output.find("Device I/O error"), prompt().size() + 8);

  MemoryFileSystem files;
  files.add_file(kTape, tape);
  files.fail(kTape, Fault{Operation::read, 2, Answer::device_failure});
  files.fail(kImage, Fault{Operation::write, static_cast<int>(writes), Answer::done, 0});
  const Outcome outcome = run(files);
  const std::size_t row = first.output.find("Device I/O error");
  const std::string location(first.output.substr(first.output.find("0F6B:"), 9));
  EXPECT_EQ(outcome.output, first.output + report_row("Disk full", location));
  EXPECT_EQ(outcome.image->size(), (writes - 1) * 512);
  EXPECT_EQ(*outcome.image, first.image->substr(0, (writes - 1) * 512));
  EXPECT_NE(row, std::string::npos);
}

// Both files fail their closing after a report: one row each, and still one key wait.
TEST(FailureEnding, EachFileAddsAtMostOneRowAndTheKeyWaitComesOnce) {
  MemoryFileSystem files;
  files.add_file(kTape, kTapeBytes);
  files.fail(kTape, Fault{Operation::close, 1, Answer::device_failure});
  files.fail(kImage, Fault{Operation::write, 1, Answer::write_fault});
  files.fail(kImage, Fault{Operation::sync, 1, Answer::disk_full});
  const Outcome outcome = run(files, true);
  EXPECT_EQ(outcome.output, prompt() + "\r\n" + report_row("Device fault", at::append_payload) +
                                report_row("Device I/O error", at::append_payload) +
                                report_row("Disk full", at::append_payload) +
                                "\r\nHit any key to return to system\r\n");
  EXPECT_EQ(outcome.key_waits, 1);
}

TEST(FailureEnding, ACompletedRunAtTheConsoleDoesNotWait) {
  MemoryFileSystem files;
  both(files);
  const Outcome outcome = run(files, true);
  EXPECT_EQ(outcome.output, prompt() + "\r\n" + testing::completion());
  EXPECT_EQ(outcome.image, kWhole);
  EXPECT_EQ(outcome.key_waits, 0);
}

TEST(FailureEnding, TheBreakTouchesNoFileAndWaitsAtTheConsole) {
  MemoryFileSystem files;
  both(files);
  host::memory::MemoryConsole console;
  console.input_console = console.output_console = true;
  console.keys = {{host::Key::typed, "g"}, {host::Key::typed, "a"}, {host::Key::break_key, {}}};
  EXPECT_EQ(run_conversion(console, files), 1);
  EXPECT_EQ(console.output, prompt() + "*Break*\r\nHit any key to return to system\r\n");
  EXPECT_EQ(console.editor_screen.shown, "ga");
  EXPECT_EQ(files.contents(kImage), kOldImage);
  EXPECT_EQ(console.key_waits, 1);
}

}  // namespace
}  // namespace vespalun
