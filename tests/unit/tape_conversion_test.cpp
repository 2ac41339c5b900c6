// One tape's conversion under any names, on files in memory: what it says, what it leaves, and
// that a missing tape image is never made.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "batch/tape_conversion.h"
#include "host/memory/memory_host.h"
#include "support/locations.h"
#include "support/tape_bytes.h"

namespace vespalun {
namespace {

using batch::convert_tape;
using batch::TapeOutcome;
using host::Answer;
using host::memory::Fault;
using host::memory::MemoryFileSystem;
using host::memory::Operation;
using testing::block;
namespace at = testing::at;

// Type 1 payloads alone reach the image: 250 + 100 = 350 bytes, with the type 2 block between them
// left out. 350 is under the 512 bytes of one write, so nothing is written until the closing.
const std::string kPayloads = std::string(250, 'a') + std::string(100, 'c');
const std::string kTapeBytes = block(1, std::string(250, 'a')) + block(2, "dropped") +
                               block(1, std::string(100, 'c'));

// One failure as the outcome's text holds it: no line end, because several rows are joined with ";
// ".
std::string row(std::string_view message, std::string_view location) {
  return std::string(message) + " in module VESPALUN at address " + std::string(location);
}

TEST(TapeConversion, ConvertsUnderNamesThatNoDosRuleAllows) {
  // The last two literals join into one long name.
  for (const std::string name : {"Super Tennis (1985)", "-dash", "100%", "été au lac",
                                 "a.b.c", "\"quoted\"; rm *", "very long name, well past what "
                                 "DOS ever took as a name of eight bytes"}) {
    MemoryFileSystem files;
    files.add_directory("/collection");
    const std::string tape = "/collection/" + name + ".k7";
    const std::string image = "/collection/" + name + ".dsk";
    files.add_file(tape, kTapeBytes);
    const TapeOutcome outcome = convert_tape(files, tape, image);
    EXPECT_TRUE(outcome.converted) << name << ": " << outcome.text;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.text, "");
    // The image counts payload bytes alone, 350 here, while the tape counts its whole file,
    // markers, headers and the dropped block included.
    EXPECT_EQ(outcome.image_bytes, kPayloads.size());
    EXPECT_EQ(outcome.tape_bytes, kTapeBytes.size());
    EXPECT_EQ(files.contents(image), kPayloads) << name;
    EXPECT_EQ(files.contents(tape), kTapeBytes);
  }
}

struct Case {
  std::string what;
  // Runs once /in exists but before /out is made, so a case can put something else at that path.
  std::function<void(MemoryFileSystem&)> setup;
  std::string text;
  std::optional<std::string> image;  // nothing where none is made
};
// No name function is given to the suite below, so gtest numbers its cases; this is what tells
// them apart in a failure.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class TapeConversionFailing : public ::testing::TestWithParam<Case> {};

constexpr char kTape[] = "/in/Game One.K7";
constexpr char kImage[] = "/out/Game One.dsk";

TEST_P(TapeConversionFailing, SaysWhatVespalunSaysAndLeavesWhatItLeaves) {
  MemoryFileSystem files;
  files.add_directory("/in");
  GetParam().setup(files);
  // Skipped when the setup has already taken the path, as image_folder_missing does with a plain
  // file.
  if (!files.exists("/out")) files.add_directory("/out");
  // Looked up after the setup and before the run, so a tape image created by the conversion itself
  // would show as a difference.
  const bool tape_existed = files.exists(kTape);
  const TapeOutcome outcome = convert_tape(files, kTape, kImage);
  EXPECT_FALSE(outcome.converted);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.image_bytes, 0u);
  EXPECT_EQ(outcome.text, GetParam().text);
  // An image that is absent and one left empty are different results: nullopt against "".
  EXPECT_EQ(files.exists(kImage) ? std::optional(files.contents(kImage)) : std::nullopt,
            GetParam().image);
  EXPECT_EQ(files.exists(kTape), tape_existed) << "a tape image was made";
}

INSTANTIATE_TEST_SUITE_P(
    Tapes, TapeConversionFailing,
    ::testing::Values(
        Case{"missing", [](MemoryFileSystem&) {}, "No such file", std::nullopt},
        Case{"empty", [](MemoryFileSystem& f) { f.add_file(kTape, ""); }, "Fichier non trouve",
             std::nullopt},
        // Gone between its look and its opening: the run never makes it.
        Case{"gone_before_opening",
             [](MemoryFileSystem& f) {
               f.add_file(kTape, kTapeBytes);
               // The last value keeps the fault in force for later openings too, so a second try
               // with narrower access is refused as well. The tape is found at the look, hence a
               // row with an address and not "No such file".
               f.fail(kTape, Fault{Operation::open, 1, Answer::file_missing, 0, true});
             },
             row("File not found", at::open_tape), std::nullopt},
        Case{"disk_full",
             [](MemoryFileSystem& f) {
               f.add_file(kTape, kTapeBytes);
               // With 350 bytes pending, the first write is the one at the closing, so the row
               // names that step and not the appending. The image already exists by then and stays
               // empty.
               f.fail(kImage, Fault{Operation::write, 1, Answer::disk_full, 0, true});
             },
             row("Disk full", at::close_at_completion), ""},
        // A closing that fails after the report adds its own row.
        Case{"read_then_close",
             [](MemoryFileSystem& f) {
               f.add_file(kTape, kTapeBytes);
               // The image is opened before the first scan read, so it is left behind empty
               // although nothing was converted.
               f.fail(kTape, Fault{Operation::read, 1, Answer::io_error, 0, true});
               // The same answer reads "Device I/O error" for the tape's read and "Device fault"
               // for the image's closing; the second row keeps the address of the first.
               f.fail(kImage, Fault{Operation::close, 1, Answer::io_error, 0, true});
             },
             row("Device I/O error", at::scan_first_lead_in) + "; " +
                 row("Device fault", at::scan_first_lead_in),
             ""},
        Case{"image_is_the_tape",
             [](MemoryFileSystem& f) {
               f.add_file(kTape, kTapeBytes);
               // Both names now lead to one file, so reading the image's name must give back the
               // tape's bytes: the refusal comes before any cut.
               f.link(kImage, kTape);
             },
             row("Path/File access error", at::open_disk), kTapeBytes},
        Case{"image_folder_missing",
             [](MemoryFileSystem& f) {
               f.add_file(kTape, kTapeBytes);
               // The image cannot be created beneath a plain file, so none is there afterwards.
               f.add_file("/out", "a file where the folder should be");
             },
             row("Path not found", at::open_disk), std::nullopt}));

TEST(TapeConversion, NamesTheImageAfterTheTape) {
  // Only a final .k7, in either case, is replaced; any other name gets .dsk added. So a.k7.k7
  // loses just its last ending, and "a.k7 " keeps everything because it ends in a space.
  const std::pair<std::string, std::string> names[] = {
      {"a.k7", "a.dsk"},         {"A.K7", "A.dsk"},       {"dir.k7/b.K7", "dir.k7/b.dsk"},
      {"x.bin", "x.bin.dsk"},    {".k7", ".dsk"},         {"k7", "k7.dsk"},
      {"a.k7.k7", "a.k7.dsk"},   {"a.k7 ", "a.k7 .dsk"},  {"a.kk7", "a.kk7.dsk"},
  };
  for (const auto& [tape, image] : names) EXPECT_EQ(batch::image_name_of(tape), image) << tape;
}

}  // namespace
}  // namespace vespalun
