// What a person at a terminal sees on every way out of a run, which runs wait for a key, and
// that the terminal is left as it was found; with standard input or output redirected too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/locations.h"
#include "support/pty.h"

namespace vespalun::testing {
namespace {

using Rows = std::vector<std::string>;
using Files = std::vector<std::string>;

// Both uses share this text: the tests that expect a key wait look for it on the screen, and the
// redirected runs check that it never came out.
const std::string kHitAnyKey = "Hit any key to return to system";

// Gives the row as the screen holds it, without a line end, so it can stand as one element of an
// expected Rows list.
std::string row_of(std::string_view message, std::string_view location) {
  return std::string(message) + " in module VESPALUN at address " + std::string(location);
}

// Must return void for ASSERT_TRUE to compile. That assertion leaves only this helper, so after a
// timeout the calling test goes on and its later checks may fail as well.
void expect_exit(PtyRun& run, int status) {
  ASSERT_TRUE(run.wait_exit()) << run.output();
  EXPECT_EQ(run.exit_status(), status) << "ended by signal " << run.signal();
}

TEST(ConsoleScreen, CompletedRunShowsTheNameAnEmptyRowAndTheClosingMessages) {
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("game\r");
  expect_exit(run, 0);  // an orderly end waits for no key
  // The last empty string is the row the cursor reaches after the final line end; without it the
  // shell's prompt would follow on the closing message.
  EXPECT_EQ(run.screen().rows(), (Rows{prompt() + "game", "", "Conversion terminee",
                                       "Merci d'avoir utilise MIRABELL", ""}));
  EXPECT_EQ(run.screen().cursor_column(), 0);
  EXPECT_EQ(run.screen().unknown(), "");
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
  expect_restored(run);
}

TEST(ConsoleScreen, EmptyNameEndsAtOnce) {
  TempDir dir;
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  // Three blanks before Enter count as no name at all: status 0, no message and no file made.
  run.type("   \r");
  expect_exit(run, 0);
  // The typed blanks, and the blank that ends the prompt, are absent here because rows come
  // without trailing blanks.
  EXPECT_EQ(run.screen().rows(), (Rows{"Nom du fichier sans extension :", ""}));
  EXPECT_EQ(dir.entries(), Files{});
  expect_restored(run);
}

TEST(ConsoleScreen, MissingTapeImageEndsWithoutKeyWait) {
  TempDir dir;
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("game\r");
  expect_exit(run, 1);
  EXPECT_EQ(run.screen().rows(), (Rows{prompt() + "game", "Fichier non trouve", ""}));
  // The test wrote no file, yet game.k7 is there afterwards: looking for a missing tape image
  // leaves one of that name behind.
  EXPECT_EQ(dir.entries(), Files{"game.k7"});
  expect_restored(run);
}

TEST(ConsoleScreen, ReportIsFollowedByTheKeyWait) {
  TempDir dir;
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  // The directory nodir does not exist, so opening the tape fails with a report instead of the
  // plain "Fichier non trouve".
  run.type("nodir/game\r");
  ASSERT_TRUE(run.wait_for(kHitAnyKey)) << run.output();
  // The text on the screen does not yet prove that the run is reading keys, so this is awaited
  // separately before the time without a key is measured.
  ASSERT_TRUE(run.wait_for_key_reading());
  EXPECT_EQ(run.screen().rows(),
            (Rows{prompt() + "nodir/game", "", row_of("Path not found", at::open_tape), "",
                  kHitAnyKey}));
  EXPECT_FALSE(run.wait_exit(1500ms)) << "the key wait ended without a key";
  run.type("x");
  expect_exit(run, 1);
  // Compared with the rows before the key, only the empty last row is new: the x is not shown, and
  // the cursor moves to a fresh row.
  EXPECT_EQ(run.screen().rows(),
            (Rows{prompt() + "nodir/game", "", row_of("Path not found", at::open_tape), "",
                  kHitAnyKey, ""}));
  EXPECT_EQ(run.screen().cursor_column(), 0);
  // The key that ends the wait is taken from the terminal; left there, it would turn up as input
  // to the shell.
  EXPECT_EQ(run.unread_input(), "");
  EXPECT_EQ(dir.entries(), Files{});
  expect_restored(run);
}

TEST(ConsoleScreen, TabIsTypedIntoTheName) {
  TempDir dir;
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("ga\tme\r");  // a tab in a file name: refused by the opening
  ASSERT_TRUE(run.wait_for(kHitAnyKey)) << run.output();
  EXPECT_EQ(run.screen().row(2), row_of("Bad file name", at::open_tape));
  // The prompt is 32 columns wide, so "ga" ends at column 34. The tab shows as a single blank and
  // does not jump to the next stop at column 40.
  EXPECT_EQ(run.screen().row(0), prompt() + "ga me");
  ASSERT_TRUE(run.answer_key_wait());
  expect_exit(run, 1);
  EXPECT_EQ(dir.entries(), Files{});
  expect_restored(run);
}

// A terminal left non-blocking by a program before: the run still waits for each key.
TEST(ConsoleScreen, NonBlockingTerminalStillWaitsForTheKeys) {
  TempDir dir;
  // On such a terminal a read with no key waiting returns at once, and the run must not take that
  // for the end of input or for a key.
  PtyRun run({.directory = dir.path(), .non_blocking = true});
  ASSERT_TRUE(run.wait_for_prompt());
  EXPECT_FALSE(run.wait_exit(200ms));
  run.type("nodir/game\r");
  ASSERT_TRUE(run.wait_for(kHitAnyKey)) << run.output();
  ASSERT_TRUE(run.wait_for_key_reading());
  EXPECT_FALSE(run.wait_exit(1500ms)) << "the key wait ended without a key";
  run.type("x");
  expect_exit(run, 1);
  EXPECT_EQ(run.screen().rows(),
            (Rows{prompt() + "nodir/game", "", row_of("Path not found", at::open_tape), "",
                  kHitAnyKey, ""}));
  expect_restored(run);
}

// Keys from the keyboard, standard output to a file: the file gets the texts and the line once,
// the terminal shows the typed bytes.
TEST(ConsoleScreen, KeyboardWithOutputToAFile) {
  TempDir dir;
  TempDir out;
  dir.write("game.k7", block(1, "ABC"));
  PtyRun run({.directory = dir.path(), .output_file = out.file("stdout")});
  // The prompt goes to the file, so there is nothing on the terminal to wait for; the start of key
  // reading is the signal to type.
  ASSERT_TRUE(run.wait_for_key_reading());
  // After "gme" two Left keys put the cursor between g and m, where the a is inserted: "game".
  run.type("gme\x1b[D\x1b[Da");
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.row(0) == "game"; })) << run.output();
  run.type("\r");
  expect_exit(run, 0);
  // The file holds the finished line only, with no trace of "gme" or of the cursor movements.
  EXPECT_EQ(out.read("stdout"), prompt() + "game\r\n" + completion());
  EXPECT_EQ(run.screen().rows(), (Rows{"game", ""}));
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
  expect_restored(run);
}

TEST(ConsoleScreen, KeyboardOpenForReadingOnlyStillShowsTheTypedBytes) {
  TempDir dir;
  TempDir out;
  PtyRun run({.directory = dir.path(), .output_file = out.file("stdout"), .input_read_only = true});
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("gme\x1b[D\x1b[Da");
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.row(0) == "game"; })) << run.output();
  run.type("\r");
  // No game.k7 was written here, so status 1 comes from the missing tape image and not from the
  // keyboard's read-only descriptor.
  expect_exit(run, 1);
  EXPECT_EQ(out.read("stdout"), prompt() + "game\r\nFichier non trouve\r\n");
  EXPECT_EQ(run.screen().rows(), (Rows{"game", ""}));
  expect_restored(run);
}

TEST(ConsoleScreen, KeyboardWithOutputToAFileGetsNoKeyWait) {
  TempDir dir;
  TempDir out;
  PtyRun run({.directory = dir.path(), .output_file = out.file("stdout")});
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("nodir/game\r");
  // No key is typed after the name, so a run that waited for one would fail here by timeout.
  expect_exit(run, 1);
  EXPECT_EQ(out.read("stdout"),
            prompt() + "nodir/game\r\n" + report_row("Path not found", at::open_tape));
  EXPECT_EQ(run.screen().rows(), (Rows{"nodir/game", ""}));
  expect_restored(run);
}

// Standard input from a file, the terminal as standard output: the bytes show as they are taken.
struct RedirectedInputCase {
  std::string what;
  std::string input;
  Rows rows;
  // The default suits the cases that end in a report or a break; only Completion overrides it.
  int status = 1;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw fields.
void PrintTo(const RedirectedInputCase& c, std::ostream* out) { *out << c.what; }

class ConsoleRedirectedInput : public ::testing::TestWithParam<RedirectedInputCase> {};

TEST_P(ConsoleRedirectedInput, ShowsTheBytesAsTakenAndWaitsForNoKey) {
  const RedirectedInputCase& c = GetParam();
  TempDir dir;
  TempDir in;
  dir.write("game.k7", block(1, "ABC"));
  in.write("stdin", c.input);
  PtyRun run({.directory = dir.path(), .input_file = in.file("stdin")});
  // Nothing is typed at the terminal, so reaching the exit already shows that no key was awaited.
  expect_exit(run, c.status);
  EXPECT_EQ(run.screen().rows(), c.rows);
  EXPECT_EQ(run.output().find(kHitAnyKey), std::string::npos);
  EXPECT_EQ(run.screen().unknown(), "");
}

// In Completion the backspace takes back the x, so "gamx", backspace, "e" gives "game".
// InputPastEnd has no Enter: the input ends inside the line, and the report stands on the very
// next row, without the empty row seen after a completed line. Break ends on the prompt row
// itself, so its list has no empty last row.
INSTANTIATE_TEST_SUITE_P(
    Ends, ConsoleRedirectedInput,
    ::testing::Values(
        RedirectedInputCase{"Completion", "gamx\be\r",
                            {prompt() + "game", "", "Conversion terminee",
                             "Merci d'avoir utilise MIRABELL", ""},
                            0},
        RedirectedInputCase{"Report", "nodir/game\r",
                            {prompt() + "nodir/game", "", row_of("Path not found", at::open_tape),
                             ""}},
        RedirectedInputCase{"InputPastEnd", "gam",
                            {prompt() + "gam", row_of("Input past end of file", at::read_name),
                             ""}},
        RedirectedInputCase{"Break", "gam\x03",
                            {prompt() + "gam*Break*"}}),
    [](const auto& info) { return info.param.what; });

// Nobody reads standard output any more: the run goes on to its end, unharmed.
TEST(ConsoleScreen, ClosedPipeAsOutputNeitherKillsNorHangs) {
  TempDir dir;
  dir.write("game.k7", block(1, "ABC") + block(1, std::string(256, 'z')));
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; status 0
  // and the full 259 bytes on disk show that neither the signal nor the failed writes stop the
  // conversion.
  PtyRun run({.directory = dir.path(), .output_closed_pipe = true});
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("game\r");
  expect_exit(run, 0);
  EXPECT_EQ(dir.read("game.dsk"), "ABC" + std::string(256, 'z'));
  EXPECT_EQ(run.screen().rows(), (Rows{"game", ""}));
  expect_restored(run);
}

// The report cannot be delivered, but status 1 still tells of the failure, and the run ends
// without a key.
TEST(ConsoleScreen, ClosedPipeAsOutputAfterAReport) {
  TempDir dir;
  PtyRun run({.directory = dir.path(), .output_closed_pipe = true});
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("nodir/game\r");
  expect_exit(run, 1);
  expect_restored(run);
}

}  // namespace
}  // namespace vespalun::testing
