// The column where the typed line starts, as the terminal tells it (ESC [ 6 n): asked only when
// no key waits, awaited at the end so that its answer never reaches the shell, and until it
// comes, the line is drawn from where the cursor stands and nothing left of it is erased.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/pty.h"

namespace vespalun::testing {
namespace {

using Rows = std::vector<std::string>;

// The terminal goes on answering for a while after the run ended, as a slow link does.
void keep_answering(PtyRun& run, std::chrono::milliseconds for_how_long) {
  const auto until = std::chrono::steady_clock::now() + for_how_long;
  while (std::chrono::steady_clock::now() < until) {
    run.wait_for("\x01", 0, 0ms);  // once: the run is over
    std::this_thread::sleep_for(20ms);
  }
  run.wait_for("\x01", 0, 0ms);
}

// Whether a run may put keys back into its terminal's input (TIOCSTI): Linux lets its root do
// so, and every process where dev.tty.legacy_tiocsti is not 0.
bool keys_can_be_given_back() {
  std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
  int legacy = 1;
  return ::geteuid() == 0 || !(setting >> legacy) || legacy != 0;
}

// Asked with nothing waiting, an answer that comes after the name was taken is still read at
// the run's end, and swallowed: nothing of it is left for the shell, and the shell's keys typed
// before it are.
TEST(ConsoleCursor, ALateAnswerIsAwaitedAtTheEnd) {
  VESPALUN_HOST_BOUND("the terminal's report of its cursor: Wine's console draws on its own");
  if (!keys_can_be_given_back()) GTEST_SKIP() << "TIOCSTI is off here (dev.tty.legacy_tiocsti)";
  TempDir dir;
  PtyRun run({.directory = dir.path(),
              .output_file = dir.file("out.txt"),
              .cursor_report_delay = 800ms});
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("g");
  ASSERT_TRUE(run.wait_until([&](const Screen&) { return run.cursor_reports() == 1; }));
  run.type("ame\recho next\r");
  ASSERT_TRUE(run.wait_exit());
  keep_answering(run, 1200ms);
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.unread_input(), "echo next\n");  // as the terminal took the keys in
  EXPECT_EQ(dir.read("out.txt"), prompt() + "game\r\nFichier non trouve\r\n");
}

// A paste of the name and the shell's next command: the terminal is not asked while keys wait,
// and the command stays for the shell.
TEST(ConsoleCursor, APasteLeavesTheShellItsKeys) {
  VESPALUN_HOST_BOUND("the terminal's report of its cursor: Wine's console draws on its own");
  TempDir dir;
  PtyRun run({.directory = dir.path(), .output_file = dir.file("out.txt")});
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("game\recho next\r");
  ASSERT_TRUE(run.wait_exit());
  keep_answering(run, 100ms);
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.unread_input(), "echo next\n");  // as the terminal took the keys in
  EXPECT_EQ(dir.read("out.txt"), prompt() + "game\r\nFichier non trouve\r\n");
}

// Text on the row before the prompt: the line starts right after the prompt, also when it
// wraps and is edited.
TEST(ConsoleCursor, TextBeforeThePromptStays) {
  VESPALUN_HOST_BOUND("the terminal's report of its cursor: Wine's console draws on its own");
  TempDir dir;
  PtyRun run({.directory = dir.path(),
              .columns = 40,
              .prefix = {"bash", "-c", "printf 'Tape> '; exec \"$0\" \"$@\""}});
  ASSERT_TRUE(run.wait_for_prompt());
  ASSERT_TRUE(run.wait_until([&](const Screen&) { return run.cursor_reports() == 1; }));
  run.type("abcdefghij");
  ASSERT_TRUE(run.wait_until([](const Screen& s) {
    return s.rows() == Rows{"Tape> " + prompt() + "ab", "cdefghij"};
  })) << ::testing::PrintToString(run.screen().rows());
  run.type("\x7f\x01\x1b[3~");
  ASSERT_TRUE(run.wait_until([](const Screen& s) {
    return s.rows() == Rows{"Tape> " + prompt() + "bc", "defghi"} && s.cursor_row() == 0 &&
           s.cursor_column() == 38;
  })) << ::testing::PrintToString(run.screen().rows()) << " cursor " << run.screen().cursor_row()
      << "," << run.screen().cursor_column();
  run.type("\x15\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(run.cursor_reports(), 1);
}

// With standard output elsewhere the bell goes there, and rings at the keyboard too.
TEST(ConsoleCursor, TheBellRingsAtTheKeyboard) {
  VESPALUN_HOST_BOUND("POSIX terminals");
  TempDir dir;
  PtyRun run({.directory = dir.path(), .output_file = dir.file("out.txt")});
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type(std::string(256, 'a'));
  ASSERT_TRUE(run.wait_for("\a"));
  run.type("\x15\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(dir.read("out.txt"), prompt() + "\a\r\n");
}

// Continues that no stop came before (a limiter that stops and continues the run): the key
// wait goes on as it was, and takes the key.
TEST(ConsoleCursor, ContinuesWithoutStopsInTheKeyWaitLoseNoKey) {
  VESPALUN_HOST_BOUND("POSIX signals at a terminal");
  TempDir dir;
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("\x03");
  ASSERT_TRUE(run.wait_for("Hit any key")) << run.output();
  std::atomic<bool> storming = true;
  const pid_t pid = run.pid();
  std::thread storm([&] {
    while (storming) {
      ::kill(pid, SIGCONT);
      std::this_thread::sleep_for(5ms);
    }
  });
  const bool answered = run.answer_key_wait("x", 3s);
  storming = false;
  storm.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.signal(), 0);
  const std::string& output = run.output();
  EXPECT_EQ(output.find("Hit any key"), output.rfind("Hit any key")) << output;
}

}  // namespace
}  // namespace vespalun::testing
