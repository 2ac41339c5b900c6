// What a real system throws at a run: signals from outside, a stop and a continue, and too little
// memory.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/locations.h"
#include "support/pty.h"

namespace vespalun::testing {
namespace {

std::string long_tape() {
  std::string payload(256, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i);
  const std::string one = block(1, payload);
  std::string tape;
  for (std::size_t i = 0; i < (8u << 20) / one.size(); ++i) tape += one;
  return tape;
}

enum class When { at_the_prompt, in_the_key_wait, during_the_conversion };

// The children of a process, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// The state letter of a process (R, S, T...), from /proc.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

// The child that a job-control shell runs, once it has started.
pid_t job_of(PtyRun& run) {
  std::vector<pid_t> children;
  run.wait_until([&](const Screen&) { return !(children = children_of(run.pid())).empty(); });
  return children.empty() ? -1 : children.front();
}

// How the run is stopped while the name is typed: SIGTSTP from outside, or the terminal's
// suspend key.
enum class Stop { by_signal, by_suspend_key };

class ProcessStopped : public ::testing::TestWithParam<Stop> {};

// Under a shell with job control: stopped while the name is typed, the shell gets its terminal
// back as it was; at fg the run sets its own mode again and draws the prompt and the line anew,
// the suspend key typed nothing, and every key shows once.
TEST_P(ProcessStopped, GivesTheTerminalBackAndDrawsTheLineAgainWhenContinued) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  // Under qemu-user the line is at times not drawn again at fg when the stop meets the cursor
  // question still unanswered; native and sanitized runs, eight at once, have never shown it.
  VESPALUN_EMULATOR_BOUND("a continue that meets the cursor question, lost under qemu-user");
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  PtyRun run({.directory = dir.path(),
              .prefix = {"bash", "-c", "set -m; \"$0\" \"$@\"; read -r line; fg"}});
  ASSERT_TRUE(run.wait_for_prompt());
  const pid_t child = job_of(run);
  ASSERT_GT(child, 0);
  run.type("ga");
  ASSERT_TRUE(run.wait_for("ga"));
  if (GetParam() == Stop::by_signal) {
    ::kill(child, SIGTSTP);
  } else {
    run.type("\x1a");
  }
  ASSERT_TRUE(run.wait_until([&](const Screen&) { return state_of(child) == 'T'; }))
      << run.output();
  EXPECT_TRUE(same_settings(run.settings_now(), run.settings_before()))
      << "while stopped: " << describe(run.settings_now());
  const int stopped_row = run.screen().cursor_row();
  run.type("\n");
  // Below what the shell wrote, on the cursor's row.
  ASSERT_TRUE(run.wait_until([&](const Screen& screen) {
    return screen.cursor_row() > stopped_row && screen.row(screen.cursor_row()) == prompt() + "ga";
  })) << "the prompt and the line drawn anew: " << ::testing::PrintToString(run.screen().rows());
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("me\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.dsk", "game.k7"}));
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
  const std::vector<std::string> rows = run.screen().rows();
  bool shown = false;
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find("gaga"), std::string::npos) << row;
    EXPECT_EQ(row.find("meme"), std::string::npos) << row;
    shown = shown || row == prompt() + "game";
  }
  EXPECT_TRUE(shown) << ::testing::PrintToString(rows);
  expect_restored(run, "at the end");
}

INSTANTIATE_TEST_SUITE_P(Ways, ProcessStopped,
                         ::testing::Values(Stop::by_signal, Stop::by_suspend_key),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                           return info.param == Stop::by_signal ? "BySignal" : "BySuspendKey";
                         });

// Settings the user changes while the run is stopped are the ones it goes on with, and the ones
// it leaves: it puts back only what it set.
TEST(ProcessSignals, SettingsChangedWhileStoppedAreKept) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  TempDir dir;
  PtyRun run({.directory = dir.path(),
              .prefix = {"bash", "-c",
                         "set -m; \"$0\" \"$@\"; stty intr ^X erase ^H; read -r line; fg"}});
  ASSERT_TRUE(run.wait_for_prompt());
  const pid_t child = job_of(run);
  ASSERT_GT(child, 0);
  run.type("ga");
  ASSERT_TRUE(run.wait_for("ga"));
  run.type("\x1a");
  ASSERT_TRUE(run.wait_until([&](const Screen&) { return state_of(child) == 'T'; }));
  ASSERT_TRUE(run.wait_until([&](const Screen&) { return run.settings_now().c_cc[VINTR] == 0x18; }));
  run.type("\n");
  ASSERT_TRUE(run.wait_until([](const Screen& screen) {
    return screen.row(screen.cursor_row()) == prompt() + "ga";
  })) << ::testing::PrintToString(run.screen().rows());
  ASSERT_TRUE(run.wait_for_key_reading());
  const std::size_t before_break = run.output().size();
  run.type("\x18");  // the interrupt key now
  ASSERT_TRUE(run.wait_for("*Break*", before_break)) << run.output();
  ASSERT_TRUE(run.answer_key_wait());
  ASSERT_TRUE(run.wait_exit());
  termios expected = run.settings_before();
  expected.c_cc[VINTR] = 0x18;
  expected.c_cc[VERASE] = 0x08;
  EXPECT_TRUE(same_settings(run.settings_now(), expected))
      << "expected: " << describe(expected) << "\nafter:    " << describe(run.settings_now());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// Stopped from outside, then continued in the background: the shell's terminal stays as the
// shell has it, and the run stops again at its next key; at fg it goes on.
TEST(ProcessSignals, ContinuedInTheBackgroundTheRunLeavesTheTerminalAlone) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  // Under qemu-user the line is at times not drawn again at fg when the stop meets the cursor
  // question still unanswered; native and sanitized runs, eight at once, have never shown it.
  VESPALUN_EMULATOR_BOUND("a continue that meets the cursor question, lost under qemu-user");
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  PtyRun run({.directory = dir.path(),
              .prefix = {"bash", "-c",
                         "set -m; \"$0\" \"$@\"; read -r line; bg; echo continued; "
                         "read -r line; fg"}});
  ASSERT_TRUE(run.wait_for_prompt());
  const pid_t child = job_of(run);
  ASSERT_GT(child, 0);
  run.type("ga");
  ASSERT_TRUE(run.wait_for("ga"));
  ::kill(child, SIGTSTP);
  ASSERT_TRUE(run.wait_until([&](const Screen&) { return state_of(child) == 'T'; }));
  const std::size_t before_bg = run.output().size();
  run.type("\n");
  ASSERT_TRUE(run.wait_for("continued", before_bg)) << run.output();
  // Stopped again at once (SIGTTIN), never reading or setting the terminal in between.
  ASSERT_TRUE(run.wait_until([&](const Screen&) { return state_of(child) == 'T'; }));
  for (int look = 0; look < 10; ++look) {
    EXPECT_TRUE(same_settings(run.settings_now(), run.settings_before()))
        << "in the background: " << describe(run.settings_now());
    EXPECT_EQ(state_of(child), 'T');
    run.wait_exit(20ms);
  }
  run.type("\n");
  ASSERT_TRUE(run.wait_until([](const Screen& screen) {
    return screen.row(screen.cursor_row()) == prompt() + "ga";
  })) << ::testing::PrintToString(run.screen().rows());
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("me\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
  expect_restored(run, "at the end");
}

// Stopped in the key wait and continued at fg, the run shows the wait's text again, on a row
// of its own below what the shell wrote, and still ends at one key.
TEST(ProcessSignals, TheKeyWaitIsShownAgainAfterFg) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  TempDir dir;
  PtyRun run({.directory = dir.path(),
              .prefix = {"bash", "-c", "set -m; \"$0\" \"$@\"; read -r line; fg"}});
  ASSERT_TRUE(run.wait_for_prompt());
  const pid_t child = job_of(run);
  ASSERT_GT(child, 0);
  run.type("nodir/game\r");
  const std::string text = "Hit any key to return to system";
  ASSERT_TRUE(run.wait_for(text));
  ASSERT_TRUE(run.wait_for_key_reading());
  ::kill(child, SIGTSTP);
  ASSERT_TRUE(run.wait_until([&](const Screen&) { return state_of(child) == 'T'; }));
  const std::size_t stopped = run.output().size();
  const int stopped_row = run.screen().cursor_row();
  run.type("\n");
  ASSERT_TRUE(run.wait_for(text, stopped)) << run.output().substr(stopped);
  ASSERT_TRUE(run.wait_until([&](const Screen& screen) {
    return screen.cursor_row() > stopped_row && screen.row(screen.cursor_row()) == text;
  })) << ::testing::PrintToString(run.screen().rows());
  ASSERT_TRUE(run.answer_key_wait());
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.screen().row(run.screen().cursor_row()), "");
  expect_restored(run, "at the end");
}

// The terminal hangs up under a session leader that survives it (SIGHUP ignored) and goes on
// continuing its jobs: the run, typing its name or waiting for a key, ends as an input that ran
// out would, within moments, and never stops itself again and again.
class ProcessHungUp : public ::testing::TestWithParam<bool> {};

TEST_P(ProcessHungUp, EndsAsAnInputThatRanOut) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  const bool in_key_wait = GetParam();
  TempDir dir;
  PtyRun run({.directory = dir.path(),
              .prefix = {"bash", "-c",
                         "set -m; trap '' HUP; \"$0\" \"$@\"; echo $? > status"}});
  ASSERT_TRUE(run.wait_for_prompt());
  const pid_t child = job_of(run);
  ASSERT_GT(child, 0);
  if (in_key_wait) {
    run.type("nodir/game\r");
    ASSERT_TRUE(run.wait_for("Hit any key to return to system"));
  } else {
    run.type("ga");
    ASSERT_TRUE(run.wait_for("ga"));
  }
  ASSERT_TRUE(run.wait_for_key_reading());
  run.hang_up();
  // As the leader would after the hang-up, the job is continued again and again.
  for (int look = 0; look < 100 && !dir.exists("status"); ++look) {
    ::kill(child, SIGCONT);
    run.wait_exit(50ms);
  }
  ASSERT_TRUE(run.wait_exit()) << "state " << state_of(child);
  EXPECT_EQ(dir.read("status"), "1\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"status"});
}

INSTANTIATE_TEST_SUITE_P(Where, ProcessHungUp, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InTheKeyWait" : "TypingTheName";
                         });

// A terminal that is not the run's controlling terminal (su -c and setsid start a session
// without one) has no foreground job to wait for: the run sets its mode and reads keys there.
TEST(ProcessSignals, WithoutAControllingTerminalTheEditorStillReadsKeys) {
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  PtyRun run({.directory = dir.path(), .prefix = {"setsid", "-w"}});
  ASSERT_TRUE(run.wait_for_prompt()) << describe(run.settings_now());
  run.type("gme\x1b[D\x1b[Da");
  ASSERT_TRUE(run.wait_until([](const Screen& screen) { return screen.row(0) == prompt() + "game"; }))
      << ::testing::PrintToString(run.screen().rows());
  run.type("\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(run.screen().rows()[0], prompt() + "game");
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
  expect_restored(run, "at the end");
}

// Every signal whose default ends a process, at the prompt and in the key wait, and the ones a
// user sends most during a conversion too: the terminal is put back and the run dies by that
// very signal.
class ProcessEndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(ProcessEndingSignal, PutsTheTerminalBackAndEndsTheRunByItself) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  const int signal_number = GetParam();
  // qemu-user keeps the host's first two real-time signals for itself.
  if (signal_number < SIGRTMIN + 2 && signal_number >= SIGRTMIN) {
    VESPALUN_EMULATOR_BOUND("the emulator's own real-time signal, never the program's");
  }
#ifdef VESPALUN_SANITIZED
  // The sanitizers' own handlers report these and exit.
  if (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE) {
    GTEST_SKIP() << "the sanitizers handle " << strsignal(signal_number);
  }
#endif
  TempDir dir;
  dir.write("long.k7", long_tape());
  for (const When when : {When::at_the_prompt, When::in_the_key_wait, When::during_the_conversion}) {
    if (when == When::during_the_conversion &&
        signal_number != SIGTERM && signal_number != SIGHUP && signal_number != SIGUSR1 &&
        signal_number != SIGALRM) {
      continue;
    }
    const std::string what = when == When::at_the_prompt     ? "at the prompt"
                             : when == When::in_the_key_wait ? "in the key wait"
                                                             : "during the conversion";
    ::unlink(dir.file("long.dsk").c_str());
    // No core file: the signals that make one would write it in the test's directory.
    PtyRun run({.directory = dir.path(), .prefix = {"prlimit", "--core=0", "--"}});
    ASSERT_TRUE(run.wait_for_prompt()) << what;
    if (when == When::at_the_prompt) {
      run.type("lo");
      ASSERT_TRUE(run.wait_for("lo")) << what;
    } else if (when == When::in_the_key_wait) {
      run.type("nowhere\\long\r");
      ASSERT_TRUE(run.wait_for("Hit any key to return to system")) << what;
      ASSERT_TRUE(run.wait_for_key_reading()) << what;
    } else {
      run.type("long\r");
      // Ctrl+S holds the terminal's output: the run cannot finish before the signal comes.
      run.type("\x13");
      ASSERT_TRUE(run.wait_until([&](const Screen&) { return dir.exists("long.dsk"); })) << what;
    }
    ::kill(run.pid(), signal_number);
    if (when == When::during_the_conversion) run.type("\x11");
    ASSERT_TRUE(run.wait_exit()) << what;
    EXPECT_EQ(run.signal(), signal_number) << what;
    expect_restored(run, what);
  }
}

std::vector<int> ending_signals() {
  std::vector<int> all = {SIGHUP,  SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,   SIGUSR1,
                          SIGSEGV, SIGUSR2, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU,
                          SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    all.push_back(signal_number);
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Signals, ProcessEndingSignal, ::testing::ValuesIn(ending_signals()),
                         [](const auto& info) {
                           const char* name = sigabbrev_np(info.param);
                           return name != nullptr ? std::string(name)
                                                  : "RTMIN_" + std::to_string(info.param - SIGRTMIN);
                         });

// A window made narrower while a line wider than it is typed: the prompt and the line are drawn
// anew at the new width, and the line goes on as it was.
TEST(ProcessSignals, AResizedWindowHasTheLineDrawnAnew) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  TempDir dir;
  ::mkdir(dir.file("sub").c_str(), 0755);
  PtyRun run({.directory = dir.path(), .columns = 40});
  ASSERT_TRUE(run.wait_for_prompt());
  const std::string name = "abcdefghij";
  run.type("sub/" + name.substr(0, 4));
  ASSERT_TRUE(run.wait_for("sub/abcd"));
  const std::size_t before = run.output().size();
  run.resize(30, 24);
  ASSERT_TRUE(run.wait_for(prompt(), before)) << "the prompt drawn anew";
  ASSERT_TRUE(run.wait_for("sub/abcd", before)) << "the line drawn anew";
  run.type(name.substr(4, 4) + "\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_TRUE(dir.exists("sub/abcdefgh.k7")) << "the line goes on as it was typed";
  expect_restored(run, "after the resize");
}

const std::string kTape = block(1, std::string(300 % 256, 'a')) + block(1, std::string(200, 'b'));

// Address-space limits across the start of a run: every run that starts ends with a completion
// (status 0) or a report (status 1), never a signal; only the loader may fail before the program
// starts.
TEST(ProcessMemory, TooLittleMemoryIsReportedNeverAnAbort) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  VESPALUN_EMULATOR_BOUND("qemu-user needs far more address space than the limits tested");
#ifdef VESPALUN_SANITIZED
  GTEST_SKIP() << "a sanitized build reserves far more address space than any limit here";
#endif
  TempDir dir;
  dir.write("game.k7", kTape);
  int started = 0;
  for (int kib = 3000; kib <= 9000; kib += 24) {
    const RunResult result =
        run_vespalun({.input = "game\r",
                      .directory = dir.path(),
                      .prefix = {"prlimit", "--as=" + std::to_string(kib * 1024)}});
    const std::string where = "limit " + std::to_string(kib) + " KiB: " + result.output;
    if (result.exit_status == 127 &&
        (result.output.find("error while loading shared libraries") != std::string::npos ||
         result.output == "out of memory\n" ||
         result.output == "cannot allocate TLS data structures for initial thread\n")) {
      continue;  // the loader, before the program
    }
    ++started;
    EXPECT_EQ(result.signal, 0) << where;
    const bool completed = result.output == prompt() + "game\r\n" + completion();
    EXPECT_EQ(result.exit_status, completed ? 0 : 1) << where;
    const bool reported = result.output.find(" in module VESPALUN at address 0F6B:") !=
                          std::string::npos && result.output.ends_with("\r\n");
    EXPECT_TRUE(completed || reported) << where;
  }
  EXPECT_GT(started, 10);
}

}  // namespace
}  // namespace vespalun::testing

namespace vespalun::testing {
namespace {

// Every read of standard input, or write of standard output, from the Nth on answers EINTR or
// EAGAIN (injected by strace on that one file): the run gives the call up after a bounded
// number of tries, as an input that ran out or an output that takes no more, and never spins.
struct Endless {
  std::string what;
  std::string injected;   // strace's inject= argument
  std::string file;       // the file of the stream, as the shell names it
  std::string output;     // what out.txt holds afterwards
  bool converted;
};

void PrintTo(const Endless& c, std::ostream* out) { *out << c.what; }

class ProcessEndlessRetry : public ::testing::TestWithParam<Endless> {};

const std::string kInputFile = "$(readlink /proc/self/fd/0)";

// strace's -P, for the stream's file; standard output is out.txt.
std::vector<std::string> injecting(const std::string& injected, const std::string& file) {
  return {"sh", "-c",
          "exec >out.txt; exec strace -f -qq -o trace -EASAN_OPTIONS=detect_leaks=0 -P \"" + file +
              "\" -e inject=" + injected + " \"$0\" \"$@\""};
}

TEST_P(ProcessEndlessRetry, GivesTheCallUp) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  const Endless& c = GetParam();
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  const RunResult result = run_vespalun({.input = c.converted ? "game\r" : "gam",
                                         .input_from_file = true,
                                         .directory = dir.path(),
                                         .prefix = injecting(c.injected, c.file)});
  ASSERT_TRUE(dir.read("trace").find("(INJECTED)") != std::string::npos) << result.output;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, c.converted ? 0 : 1) << result.output;
  EXPECT_EQ(dir.read("out.txt"), c.output);
  EXPECT_EQ(dir.exists("game.dsk"), c.converted);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ProcessEndlessRetry,
    ::testing::Values(
        Endless{"ReadInterrupted", "read:error=EINTR:when=2+", kInputFile,
                prompt() + report_row("Input past end of file", at::read_name), false},
        Endless{"ReadAgain", "read:error=EAGAIN:when=2+", kInputFile,
                prompt() + report_row("Input past end of file", at::read_name), false},
        Endless{"WriteInterrupted", "write:error=EINTR:when=2+", "$PWD/out.txt", prompt(), true},
        Endless{"WriteAgain", "write:error=EAGAIN:when=2+", "$PWD/out.txt", prompt(), true}),
    [](const auto& info) { return info.param.what; });

// At the terminal, the key reads: interruptions without end are an input that ran out, in the
// typing of the name and in the key wait alike.
TEST(ProcessEndlessRetry, KeyReadsInterruptedWithoutEndEndTheRun) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  TempDir dir;
  PtyRun run({.directory = dir.path(),
              .prefix = {"sh", "-c",
                         "exec strace -f -qq -o trace -EASAN_OPTIONS=detect_leaks=0 -P \"$(readlink "
                         "/proc/self/fd/0)\" -e inject=read:error=EINTR:when=3+ \"$0\" \"$@\""},
              // Only keys are read: an answer to the cursor question would be read first.
              .answers_cursor_reports = false});
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("gam");
  ASSERT_TRUE(run.wait_for("Hit any key to return to system")) << run.output();
  // A key's read is interrupted too, and ends the wait. The wait drops keys of its first quarter
  // second, so the key is typed again, but only after a whole second: a second key that came
  // after the terminal was given back would be echoed.
  for (int tries = 0; tries < 10 && !run.wait_exit(1s); ++tries) run.type("x");
  ASSERT_TRUE(run.wait_exit(0s)) << run.output();
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.screen().rows(),
            (std::vector<std::string>{prompt() + "ga", "Input past end of file in module VESPALUN "
                                                       "at address " + std::string(at::read_name),
                                      "", "Hit any key to return to system", ""}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"trace"});
  expect_restored(run, "at the end");
}

}  // namespace
}  // namespace vespalun::testing
