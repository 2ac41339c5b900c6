/*
 * Starts a command on a pseudo-terminal and plays the user at its other end. The constructor opens
 * the terminal and forks; the child ties its standard descriptors to the slave side and executes
 * the command, while the parent keeps both sides open. Output moves only when the parent calls
 * read_available, which appends it to output_, feeds it to screen_ and writes back the cursor
 * reports screen_ produces. The waiting and typing methods therefore keep calling it, and
 * running() reaps the child once and collects its last output.
 */
#include "support/pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/harness.h"

namespace vespalun::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the run has ended: the terminal stays open after it.
constexpr int kPollMilliseconds = 5;

// Cut down to whole milliseconds and never negative: 0.9 ms left gives 0, which callers take as
// time run out.
int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long>(0, left.count()));
}

// Never returns to the test's code: a failed setup step that is checked exits with 126, a failed
// exec with 127. The terminal goes onto descriptors 0 to 2 first, so that the redirections below
// can replace single ones.
[[noreturn]] void child(const PtyOptions& options, int slave, std::vector<std::string> words) {
  // The test process may ignore these; the run must start with the defaults a shell gives.
  for (const int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGXFSZ}) ::signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
  // A slave that is itself 0, 1 or 2 must stay open, as it is now a standard descriptor.
  if (slave > 2) ::close(slave);
  if (!options.output_file.empty()) {
    const int fd = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 1);
    ::close(fd);
  }
  // With the reading end closed, the first write to standard output raises SIGPIPE, which was set
  // back to its default above.
  if (options.output_closed_pipe) {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(126);
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
  }
  if (!options.input_file.empty()) {
    const int fd = ::open(options.input_file.c_str(), O_RDONLY);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 0);
    ::close(fd);
  }
  // Opening the terminal by name gives a new open file description without write access; a dup2 of
  // the slave would share its read-write one.
  if (options.input_read_only) {
    const int fd = ::open(::ttyname(0), O_RDONLY);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 0);
    ::close(fd);
  }
  // The flag belongs to the open file description, so descriptors 1 and 2 become non-blocking too
  // where they still share the slave with 0.
  if (options.non_blocking) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  if (!options.prefix.empty()) {
    // A sanitized build's leak checker cannot work under ptrace (strace).
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // Appended last so that it overrides an earlier detect_leaks: "abort_on_error=1" becomes
    // "abort_on_error=1:detect_leaks=0".
    const std::string value = std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", value.c_str(), 1);
  }
  ::close_range(3, ~0U, 0);  // nothing of the test runner's own descriptors
  // Comes after the opens above, so relative input and output file names are resolved against the
  // test's own directory.
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

PtyRun::PtyRun(PtyOptions options)
    : answers_cursor_reports_(options.answers_cursor_reports),
      cursor_report_delay_(options.cursor_report_delay),
      screen_(options.columns, options.rows) {
  winsize size{};
  size.ws_col = options.columns;
  size.ws_row = options.rows;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Applied before before_ is taken, so the settings the run is expected to restore include these
  // changes.
  if (options.configure) {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    options.configure(settings);
    ::tcsetattr(slave_, TCSANOW, &settings);
  }
  ::tcgetattr(slave_, &before_);
  std::vector<std::string> words = options.prefix;
  const std::vector<std::string> launch = launch_words(options.program);
  words.insert(words.end(), launch.begin(), launch.end());
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // dup2 onto the same number leaves close-on-exec set, so the child clears it in case the slave
  // is already a standard descriptor.
  if (pid_ == 0) {
    ::fcntl(slave_, F_SETFD, 0);
    child(options, slave_, words);
  }
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

// exited_ is set only once the child has been reaped, so the signal cannot reach a stranger that
// was given the same pid.
PtyRun::~PtyRun() {
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  ::close(slave_);
}

// Waits up to timeout_ms for output, then reads until the non-blocking master has no more. Answers
// that are due go out first, so a delayed report leaves only when some later call comes here.
void PtyRun::read_available(int timeout_ms) {
  // After hang_up there is nothing to read, but the time is still spent, or the waiting loops
  // would spin.
  if (master_ < 0) {
    if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
    return;
  }
  if (!late_answers_.empty() && Clock::now() >= late_answers_due_) {
    if (::write(master_, late_answers_.data(), late_answers_.size()) < 0) return;
    late_answers_.clear();
  }
  pollfd ready{master_, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) return;
  for (;;) {
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) return;
    output_.append(buffer, static_cast<std::size_t>(got));
    screen_.feed({buffer, static_cast<std::size_t>(got)});
    const std::string answers = screen_.take_answers();
    // A cursor report ends in R, so two reports in one batch add 2; they are counted even when
    // they are not sent.
    for (std::size_t at = answers.find('R'); at != std::string::npos; at = answers.find('R', at + 1)) {
      ++cursor_reports_;
    }
    if (!answers_cursor_reports_ || answers.empty()) continue;
    if (cursor_report_delay_.count() > 0) {
      // Each new answer moves the due time for all those held: with a delay of 100 ms, reports at
      // 0 and 60 ms both wait until 160 ms.
      late_answers_ += answers;
      late_answers_due_ = Clock::now() + cursor_report_delay_;
    } else if (::write(master_, answers.data(), answers.size()) < 0) {
      return;
    }
  }
}

void PtyRun::hang_up() {
  ::close(master_);
  master_ = -1;
}

// Any waitpid result other than the pid counts as still running. The call that sees the end also
// records the status and drains the output, so later calls return at once.
bool PtyRun::running() {
  if (exited_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exited_ = true;
  if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  read_available(0);  // everything it wrote is there to read by now
  // Under Wine the terminal is set and put back by Wine's console, a process of its own that
  // may still be at it when the program has ended: a busy machine gives it up to two seconds.
  if (windows_program()) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!same_settings(settings_now(), before_) && Clock::now() < deadline) {
      ::poll(nullptr, 0, kPollMilliseconds);
    }
  }
  return false;
}

void PtyRun::resize(unsigned short columns, unsigned short rows) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  ::ioctl(master_, TIOCSWINSZ, &size);
}

// A write may take only part of the keys; the rest is retried, with 10 seconds for the whole text
// rather than for each write.
void PtyRun::type(std::string_view keys) {
  const auto deadline = Clock::now() + 10s;
  while (!keys.empty()) {
    const ssize_t put = ::write(master_, keys.data(), keys.size());
    if (put > 0) {
      keys.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("typing failed");
    if (Clock::now() > deadline) throw std::runtime_error("the terminal takes no more keys");
    read_available(kPollMilliseconds);  // the run may be waiting for its output to be read
  }
}

// Searches the raw output, escape sequences included; passing an earlier output length as from
// skips older matches.
bool PtyRun::wait_for(std::string_view text, std::size_t from, std::chrono::milliseconds timeout) {
  return wait_until([&](const Screen&) { return output_.find(text, from) != std::string::npos; },
                    timeout);
}

bool PtyRun::wait_until(const std::function<bool(const Screen&)>& done,
                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    read_available(0);
    if (done(screen_)) return true;
    // running() may just have read the last output, so the condition gets one more look before the
    // wait fails.
    if (!running()) return done(screen_);
    const int left = milliseconds_left(deadline);
    if (left == 0) return false;
    read_available(std::min(left, kPollMilliseconds));
  }
}

bool PtyRun::wait_for_key_reading(std::chrono::milliseconds timeout) {
  return wait_until(
      [&](const Screen&) { return (settings_now().c_lflag & (ICANON | ECHO)) == 0; }, timeout);
}

// Keeps reading while it waits, since a program blocked on a full terminal could never exit.
bool PtyRun::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (running()) {
    const int left = milliseconds_left(deadline);
    if (left == 0) return false;
    read_available(std::min(left, kPollMilliseconds));
  }
  return true;
}

// Types the key again about every 100 ms until the run ends, because one typed before the program
// starts waiting may be thrown away.
bool PtyRun::answer_key_wait(std::string_view key, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() > deadline) return false;
    type(key);
    wait_exit(100ms);
  }
  return true;
}

termios PtyRun::settings_now() const {
  termios settings{};
  ::tcgetattr(slave_, &settings);
  return settings;
}

// Takes the pending bytes out of the terminal's input queue. Canonical mode would hand over only
// finished lines, and with VMIN and VTIME at 0 a read of an empty queue returns at once instead of
// blocking.
std::string PtyRun::unread_input() {
  termios saved = settings_now();
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(slave_, TCSANOW, &raw);
  std::string bytes;
  for (;;) {
    char buffer[4096];
    const ssize_t got = ::read(slave_, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::tcsetattr(slave_, TCSANOW, &saved);
  return bytes;
}

// Compared field by field, as termios may hold padding or members that do not matter here.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

std::string describe(const termios& settings) {
  // Enough room: the labels take 27 characters and four 32-bit octal values at most 12 each, 75 in
  // all.
  char text[96];
  std::snprintf(text, sizeof text, "iflag %#o oflag %#o cflag %#o lflag %#o",
                settings.c_iflag, settings.c_oflag, settings.c_cflag, settings.c_lflag);
  std::string described = text;
  described += " cc";
  for (int i = 0; i < NCCS; ++i) described += " " + std::to_string(settings.c_cc[i]);
  return described;
}

void expect_restored(const PtyRun& run, std::string_view when) {
  EXPECT_TRUE(same_settings(run.settings_now(), run.settings_before()))
      << when << (when.empty() ? "" : "\n") << "before: " << describe(run.settings_before())
      << "\nafter:  " << describe(run.settings_now());
}

}  // namespace vespalun::testing
