// The break key while a line is typed, and the key wait that follows it at a terminal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/pty.h"

namespace vespalun::testing {
namespace {

using Rows = std::vector<std::string>;
using Files = std::vector<std::string>;

const std::string kHitAnyKey = "Hit any key to return to system";

struct BreakCase {
  std::string what;
  std::string key;
  std::function<void(termios&)> configure{};
};

void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.what; }

class ConsoleBreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(ConsoleBreak, ShowsBreakAfterTheLineThenWaitsForOneKey) {
  VESPALUN_HOST_BOUND("the break keys reach Wine's console as signals");
  const BreakCase& c = GetParam();
  TempDir dir;
  PtyRun run({.directory = dir.path(), .configure = c.configure});
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("gam\x1b[D\x1b[D");  // the cursor inside the line
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.cursor_column() == 33; }));
  run.type(c.key);
  ASSERT_TRUE(run.wait_for(kHitAnyKey)) << run.output();
  EXPECT_EQ(run.screen().rows(), (Rows{prompt() + "gam*Break*", kHitAnyKey}));

  // Keys typed before the pause ends do not end the wait.
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("a");
  EXPECT_FALSE(run.wait_exit(1250ms)) << "a key typed during the pause ended the wait";

  run.type("\x1b[A");  // one key of three bytes
  ASSERT_TRUE(run.wait_exit()) << run.output();
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.screen().rows(), (Rows{prompt() + "gam*Break*", kHitAnyKey, ""}));
  EXPECT_EQ(run.screen().cursor_column(), 0);
  EXPECT_EQ(run.unread_input(), "") << "left for the shell";
  EXPECT_EQ(dir.entries(), Files{});
  expect_restored(run);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleBreak,
    ::testing::Values(
        BreakCase{"CtrlC", "\x03"},
        BreakCase{"CtrlBackslash", "\x1c"},
        BreakCase{"InterruptCharacter", "\x18", [](termios& t) { t.c_cc[VINTR] = 0x18; }},
        BreakCase{"CtrlCBesideAnotherInterruptCharacter", "\x03",
                  [](termios& t) { t.c_cc[VINTR] = 0x18; }},
        BreakCase{"QuitCharacter", "\x1d", [](termios& t) { t.c_cc[VQUIT] = 0x1d; }}),
    [](const auto& info) { return info.param.what; });

// The order of the key wait as the system sees it: a pause of a quarter second, then the keys
// typed so far are discarded, then one key is read.
TEST(ConsoleKeyWait, PausesThenDiscardsThenReads) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  TempDir dir;
  TempDir trace;
  PtyRun run({.directory = dir.path(),
              .prefix = {"strace", "-o", trace.file("calls"), "-e",
                         "trace=nanosleep,clock_nanosleep,ioctl,read,write,ppoll"}});
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("\x03");
  ASSERT_TRUE(run.wait_for(kHitAnyKey));
  ASSERT_TRUE(run.answer_key_wait());
  const std::string calls = trace.read("calls");
  const std::size_t text = calls.find("Hit any key");
  ASSERT_NE(text, std::string::npos) << calls;
  const std::size_t pause = calls.find("tv_sec=0, tv_nsec=250000000", text);
  ASSERT_NE(pause, std::string::npos) << calls.substr(text);
  // The keys typed meanwhile are read whole and dropped, until none waits.
  const std::size_t flush = calls.find("{tv_sec=0, tv_nsec=0}, [], 8) = 0 (Timeout)", pause);
  ASSERT_NE(flush, std::string::npos) << calls.substr(text);
  EXPECT_NE(calls.find("read(0,", flush), std::string::npos) << calls.substr(text);
}

// The cursor goes after the last byte, wherever that stands on the screen.
TEST(ConsoleBreakWrapped, BreakStandsAfterTheLastByteOnItsRow) {
  VESPALUN_HOST_BOUND("the break keys reach Wine's console as signals");
  TempDir dir;
  PtyRun run({.directory = dir.path(), .columns = 40});
  ASSERT_TRUE(run.wait_for_prompt());
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyz0123";  // two rows
  run.type(line + "\x01");
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.cursor_row() == 0 && s.cursor_column() == 32; }));
  run.type("\x03");
  ASSERT_TRUE(run.wait_for(kHitAnyKey)) << run.output();
  EXPECT_EQ(run.screen().rows(),
            (Rows{prompt() + line.substr(0, 8), line.substr(8) + "*Break*", kHitAnyKey}));
  ASSERT_TRUE(run.answer_key_wait());
  EXPECT_EQ(run.exit_status(), 1);
  expect_restored(run);
}

// Keys typed ahead of the break, in one burst with it, are part of the line it ends. (Wine's
// console leaves the terminal's signal keys on: without NOFLSH the terminal itself would throw
// away the keys before Ctrl+C, unread.)
TEST(ConsoleBreakTypedAhead, KeysBeforeTheBreakArePartOfTheLine) {
  TempDir dir;
  PtyRun run({.directory = dir.path(), .configure = [](termios& t) { t.c_lflag |= NOFLSH; }});
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("gam\x03");
  ASSERT_TRUE(run.wait_for(kHitAnyKey)) << run.output();
  EXPECT_EQ(run.screen().rows(), (Rows{prompt() + "gam*Break*", kHitAnyKey}));
  ASSERT_TRUE(run.answer_key_wait());
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(dir.entries(), Files{});
  expect_restored(run);
}

// With standard output redirected there is no key wait: "*Break*" goes to the file, and the
// terminal's row of typed keys gets its line end, so that the shell's prompt has a row of its own.
TEST(ConsoleBreakRedirected, OutputToAFileGetsBreakAndNoKeyWait) {
  TempDir dir;
  TempDir out;
  PtyRun run({.directory = dir.path(), .output_file = out.file("stdout")});
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("gam");
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.row(0) == "gam"; }));
  run.type("\x03");
  ASSERT_TRUE(run.wait_exit()) << "waits for a key";
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(out.read("stdout"), prompt() + "*Break*");
  EXPECT_EQ(run.screen().rows(), (Rows{"gam", ""}));
  EXPECT_EQ(run.screen().cursor_column(), 0);
  EXPECT_EQ(dir.entries(), Files{});
  expect_restored(run);
}

}  // namespace
}  // namespace vespalun::testing
