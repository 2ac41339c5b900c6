#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/harness.h"
#include "support/screen.h"

namespace vespalun::testing {

using namespace std::chrono_literals;

struct PtyOptions {
  std::string directory{};          // working directory; empty: the test's own
  unsigned short columns = 80;
  unsigned short rows = 24;
  std::string output_file{};        // standard output redirected to this file (created, emptied)
  bool output_closed_pipe = false;  // standard output a pipe that nobody reads any more
  std::string input_file{};         // standard input redirected from this file
  bool input_read_only = false;     // standard input the terminal, opened for reading only
  bool non_blocking = false;        // the terminal left in O_NONBLOCK by whatever ran before
  std::vector<std::string> prefix{};
  std::string program{};  // another program to launch in the run's place; empty: the built one
  // Whether the terminal answers a report of its cursor's place, as terminal emulators do, and
  // how late (a slow link).
  bool answers_cursor_reports = true;
  std::chrono::milliseconds cursor_report_delay{0};
  // Changes the terminal's settings before the run starts (its interrupt character, say).
  std::function<void(termios&)> configure{};
};

// vespalun run on a pseudo-terminal: standard input and output are the terminal unless the
// options redirect them. The test types keys and reads what the terminal shows. Every wait has
// a deadline; none is a fixed sleep.
class PtyRun {
 public:
  explicit PtyRun(PtyOptions options = {});
  ~PtyRun();  // kills the run if it is still going
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  void type(std::string_view keys);
  // The terminal hung up, as when its emulator closes: the run's reads and writes of it fail,
  // and nothing more is read from it.
  void hang_up();
  // The window's new size, as a terminal emulator sets it; the run gets SIGWINCH.
  void resize(unsigned short columns, unsigned short rows);

  // Reads the terminal until text appears in its bytes at from or later.
  bool wait_for(std::string_view text, std::size_t from = 0,
                std::chrono::milliseconds timeout = 10s);
  // Reads the terminal until the screen satisfies done.
  bool wait_until(const std::function<bool(const Screen&)>& done,
                  std::chrono::milliseconds timeout = 10s);
  // Reads the terminal until the run has it read keys one by one without echo (typing a line,
  // the key wait): keys typed before would be echoed by the terminal itself.
  bool wait_for_key_reading(std::chrono::milliseconds timeout = 10s);
  // The prompt shown and the line editor reading keys: the point where a test starts typing.
  // A console that draws the prompt's last blank as a cursor move (Wine's) shows it on the screen
  // alone, the cursor after it.
  bool wait_for_prompt() {
    const std::string shown = prompt().substr(0, prompt().size() - 1);
    return wait_until([&](const Screen& screen) {
             return output_.find(prompt()) != std::string::npos ||
                    (screen.row(screen.cursor_row()).starts_with(shown) &&
                     screen.cursor_column() >= static_cast<int>(prompt().size()));
           }) &&
           wait_for_key_reading();
  }
  // Ends the key wait: types key again and again until the run ends, as keys typed during the
  // pause before it do not count. False when it is still going at the deadline.
  bool answer_key_wait(std::string_view key = "x", std::chrono::milliseconds timeout = 10s);
  // Reads the terminal until the run ends; false when it is still going at the deadline.
  bool wait_exit(std::chrono::milliseconds timeout = 10s);
  bool running();

  const std::string& output() const { return output_; }  // every byte read from the terminal
  const Screen& screen() const { return screen_; }
  int exit_status() const { return exit_status_; }  // -1 unless it exited
  int signal() const { return signal_; }
  // How often the run asked where the cursor stands.
  int cursor_reports() const { return cursor_reports_; }
  pid_t pid() const { return pid_; }

  // The terminal's settings as the run found them, and as they are now.
  const termios& settings_before() const { return before_; }
  termios settings_now() const;
  // The bytes typed that nobody read, left for whatever reads the terminal next.
  std::string unread_input();

 private:
  void read_available(int timeout_ms);

  bool answers_cursor_reports_ = true;
  std::chrono::milliseconds cursor_report_delay_{0};
  std::string late_answers_;  // answers held back until the delay is over
  std::chrono::steady_clock::time_point late_answers_due_{};
  int cursor_reports_ = 0;
  int master_ = -1;
  int slave_ = -1;  // kept open, so that the terminal and its queues outlive the run
  pid_t pid_ = -1;
  bool exited_ = false;
  int exit_status_ = -1;
  int signal_ = 0;
  termios before_{};
  std::string output_;
  Screen screen_;
};

// The settings a run must leave behind: the same flags and control characters.
bool same_settings(const termios& a, const termios& b);
std::string describe(const termios& settings);
// A test's expectation that the run left the terminal's settings as it found them; WHEN, where
// given, says at which point of the test.
void expect_restored(const PtyRun& run, std::string_view when = {});

}  // namespace vespalun::testing
