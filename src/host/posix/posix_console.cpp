#include "host/posix/posix_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/posix/retry.h"
#include "host/utf8.h"

namespace vespalun::host::posix {
namespace {

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr std::size_t kDefaultWidth = 80;
// How long the bytes of one key (an escape sequence, a UTF-8 character) may stand apart: a slow
// link splits a sequence by tens of milliseconds.
constexpr int kKeyGapMilliseconds = 200;
// How long the terminal has to report where its cursor stands: a round trip over ssh on a slow
// link. Keys typed meanwhile are kept; only their echo waits, once a run.
constexpr int kCursorReportMilliseconds = 500;
constexpr long kKeyWaitPauseNanoseconds = 250'000'000;
constexpr std::size_t kLongestSequence = 32;

// The terminal's settings as the shell last had them, and the run's own; kept outside the console
// object, for the signal handlers that put them back.
struct TerminalModes {
  bool saved = false;
  termios original{};
  termios run_mode{};  // the original without the signal keys
  termios typing{};    // the run's mode without canonical input and echo, for reading keys
};
TerminalModes modes;
volatile sig_atomic_t typing_now = 0;  // which of the run's modes is wanted
volatile sig_atomic_t changed = 0;     // the terminal holds a mode the run set
volatile sig_atomic_t resumed = 0;     // the run went on after a stop, in the foreground
volatile sig_atomic_t continued = 0;   // how many times the run went on after a stop
volatile sig_atomic_t resized = 0;     // the window's size changed

// Signals whose default ends the process: it still ends by them, with the terminal put back.
// SIGINT, SIGQUIT, SIGPIPE and SIGXFSZ are ignored instead; SIGRTMIN..SIGRTMAX come on top.
constexpr int kEndingSignals[] = {
    SIGHUP, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM,
    SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void ignore_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// Every handler runs with the stop signals held, so that none stops the process inside another.
void handle_signal(int signal_number, void (*handler)(int), int flags = SA_RESTART) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (const int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
  ::sigaction(signal_number, &action, nullptr);
}

enum class Job { foreground, background, terminal_gone };

// The run touches the terminal only while it is the terminal's foreground job: a job in the
// background that set it would take it from the shell. A terminal that is not the run's
// controlling one (su -c, setsid) has no jobs: it is the run's alone. A terminal that was hung
// up answers EIO (ENXIO for a device gone): no job of it is ever in the foreground again.
// Async-signal-safe: tcgetpgrp, getpgrp.
Job job_of_run() {
  const int saved_errno = errno;
  const pid_t group = ::tcgetpgrp(kInput);
  const int answer = errno;
  errno = saved_errno;
  if (group == ::getpgrp() || (group == -1 && answer == ENOTTY)) return Job::foreground;
  if (group == -1 && (answer == EIO || answer == ENXIO)) return Job::terminal_gone;
  return Job::background;
}

bool in_foreground() { return job_of_run() == Job::foreground; }

// The run's modes, made from the terminal's settings as the shell has them. Async-signal-safe.
void take_settings(const termios& shell) {
  modes.original = shell;
  modes.run_mode = shell;
  modes.run_mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  modes.typing = modes.run_mode;
  modes.typing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.typing.c_iflag &= ~static_cast<tcflag_t>(IXON);
  modes.typing.c_cc[VMIN] = 1;
  modes.typing.c_cc[VTIME] = 0;
}

void set_run_mode() {
  if (!modes.saved || !in_foreground()) return;
  // Where the terminal holds the shell's settings, they may have changed while the run was
  // stopped (stty): the run goes on with them, and leaves them.
  termios now{};
  if (!changed && ::tcgetattr(kInput, &now) == 0) take_settings(now);
  ::tcsetattr(kInput, TCSANOW, typing_now ? &modes.typing : &modes.run_mode);
  changed = 1;
}

// Only what the run set, and only from the foreground.
void put_terminal_back() {
  if (!changed || !in_foreground()) return;
  ::tcsetattr(kInput, TCSANOW, &modes.original);
  changed = 0;
}

// Async-signal-safe: tcsetattr, sigaction, sigprocmask, raise.
void end_by_signal(int signal_number) {
  put_terminal_back();
  // Held until the handler returns, then it ends the process as if never caught.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  ::raise(signal_number);
}

void stop_by_signal(int signal_number) {
  const int saved_errno = errno;
  put_terminal_back();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(signal_number);  // stops here until continued
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  handle_signal(signal_number, stop_by_signal);
  // A job the system does not stop (an orphaned one) gets no SIGCONT: its mode again here.
  if (!changed) set_run_mode();
  errno = saved_errno;
}

void continue_after_stop(int) {
  const int saved_errno = errno;
  continued = continued + 1;
  if (in_foreground()) {
    set_run_mode();
    resumed = 1;
  }
  errno = saved_errno;
}

void note_resize(int) { resized = 1; }

// Catches a signal that ends or stops the process where its default action stands: one ignored
// at the start (nohup) stays ignored, and a sanitizer's own handler stays in place.
void catch_where_default(int signal_number, void (*handler)(int)) {
  struct sigaction now {};
  if (::sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler != SIG_DFL ||
      (now.sa_flags & SA_SIGINFO) != 0) {
    return;
  }
  handle_signal(signal_number, handler);
}

// Writes all of bytes, or gives up on the first failure, and after kRetryLimit tries in a row
// that put nothing.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = retry_unavailable([&] { return ::write(fd, bytes.data(), bytes.size()); },
                                          [&] {
                                            pollfd ready{fd, POLLOUT, 0};
                                            ::poll(&ready, 1, -1);
                                          });
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

int milliseconds_since(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int>((now.tv_sec - start.tv_sec) * 1000 +
                          (now.tv_nsec - start.tv_nsec) / 1'000'000);
}

// The terminal of standard input, opened for writing where standard input is read-only
// (vespalun < /dev/tty > file).
int screen_of_input(bool& owned) {
  owned = false;
  const int flags = ::fcntl(kInput, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return kInput;
  const char* name = ::ttyname(kInput);
  if (name == nullptr) return -1;
  owned = true;
  return ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

// Waits for a byte of the terminal, as long as it takes where timeout_ms < 0. A resize or a
// continue that comes after the flags were looked at, and before the wait, still ends it: both
// signals are held back until ppoll lets them in, and then break it.
int wait_for_input(int timeout_ms) {
  sigset_t waking;
  sigemptyset(&waking);
  sigaddset(&waking, SIGWINCH);
  sigaddset(&waking, SIGCONT);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &waking, &before);
  int polled = -1;
  errno = EINTR;
  if (timeout_ms >= 0 || (!resumed && !resized)) {
    const timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    pollfd ready{kInput, POLLIN, 0};
    polled = ::ppoll(&ready, 1, timeout_ms < 0 ? nullptr : &limit, &before);
  }
  const int saved_errno = errno;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved_errno;
  return polled;
}

}  // namespace

PosixConsole::PosixConsole() {
  input_is_console_ = ::isatty(kInput) == 1;
  output_is_console_ = ::isatty(kOutput) == 1;
  ignore_signal(SIGINT);
  ignore_signal(SIGQUIT);
  ignore_signal(SIGPIPE);
  ignore_signal(SIGXFSZ);
  termios found{};
  if (input_is_console_ && ::tcgetattr(kInput, &found) == 0) {
    take_settings(found);
    modes.saved = true;
    for (const int signal_number : kEndingSignals) catch_where_default(signal_number, end_by_signal);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
      catch_where_default(signal_number, end_by_signal);
    }
    for (const int signal_number : kStopSignals) catch_where_default(signal_number, stop_by_signal);
    handle_signal(SIGCONT, continue_after_stop);
    handle_signal(SIGWINCH, note_resize);
    set_run_mode();
  }
  if (input_is_console_ && !output_is_console_) screen_fd_ = screen_of_input(owns_screen_fd_);
}

PosixConsole::~PosixConsole() {
  // No handler may set the run's mode again once the terminal is given back.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  put_terminal_back();
  if (owns_screen_fd_ && screen_fd_ >= 0) ::close(screen_fd_);
}

std::size_t PosixConsole::screen_width() {
  winsize size{};
  const int fd = output_is_console_ ? kOutput : kInput;
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

void PosixConsole::write_output(std::string_view bytes) {
  if (output_failed_) return;
  if (!write_all(kOutput, bytes)) output_failed_ = true;
}

void PosixConsole::bell() { write_output("\a"); }

void PosixConsole::write_screen(std::string_view bytes) {
  if (output_is_console_) {
    write_output(bytes);
  } else if (screen_fd_ >= 0) {
    write_all(screen_fd_, bytes);
  }
}

void PosixConsole::TerminalScreen::take(std::string_view sequences) {
  console_.write_screen(sequences);
}

// An input that keeps failing for kRetryLimit tries in a row has run out.
std::optional<std::uint8_t> PosixConsole::read_input_byte() {
  unsigned char byte = 0;
  const ssize_t got = retry_unavailable([&] { return ::read(kInput, &byte, 1); },
                                        [] {
                                          pollfd ready{kInput, POLLIN, 0};
                                          ::poll(&ready, 1, -1);
                                        });
  if (got == 1) return byte;
  return std::nullopt;
}

void PosixConsole::begin_typing() {
  typing_now = 1;
  resumed = 0;
  resized = 0;
  set_run_mode();
}

void PosixConsole::end_typing() {
  typing_now = 0;
  set_run_mode();
}

void PosixConsole::push_back(unsigned char byte) {
  if (pushed_count_ == pushed_back_.size()) return;
  pushed_back_[(pushed_start_ + pushed_count_++) % pushed_back_.size()] = byte;
}

// One byte of the keyboard, the bytes read ahead first; timeout_ms < 0 waits as long as it
// takes, and then a stop and continue or a resize also ends the wait.
PosixConsole::KeyByte PosixConsole::next_key_byte(int timeout_ms) {
  if (pushed_count_ > 0) {
    const unsigned char byte = pushed_back_[pushed_start_];
    pushed_start_ = (pushed_start_ + 1) % pushed_back_.size();
    --pushed_count_;
    return {KeyByte::byte, byte};
  }
  return read_key_byte(timeout_ms);
}

// One byte from the terminal itself. In the background the run stops, as a read of the
// terminal stops any program there (a wait in poll alone never would, and fg continues no job
// that runs). Signals break the wait (a resize, a continue); kRetryLimit interruptions in a row
// that bring neither a byte nor a change end it as an input that ran out, and so does a
// terminal that is gone.
PosixConsole::KeyByte PosixConsole::read_key_byte(int timeout_ms) {
  int fruitless = 0;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (timeout_ms < 0 && resumed) {
      resumed = 0;
      resized = 0;
      return {KeyByte::resumed};
    }
    if (timeout_ms < 0 && resized) {
      resized = 0;
      return {KeyByte::resized};
    }
    bool read_at_once = false;
    if (modes.saved) {
      const Job job = job_of_run();
      if (job == Job::terminal_gone) return {KeyByte::input_over};
      if (job == Job::background) {
        const sig_atomic_t before = continued;
        ::kill(0, SIGTTIN);
        if (continued != before) continue;
        // Not stopped (SIGTTIN ignored, an orphaned job): the read itself tells what it gets.
        read_at_once = true;
      }
    }
    // A signal breaks a poll, never a read of the terminal: wait in poll. A timed wait keeps its
    // one deadline, however often a resize or a continue breaks it (those wait for the next
    // untimed read), so only a wait for as long as it takes counts its interruptions.
    const int left =
        timeout_ms < 0 ? -1 : std::max(0, timeout_ms - milliseconds_since(start));
    const int polled = read_at_once ? 1 : wait_for_input(left);
    if (polled < 0 && errno == EINTR) {
      if (timeout_ms < 0 && ++fruitless >= kRetryLimit) return {KeyByte::input_over};
      continue;
    }
    if (polled == 0) return {KeyByte::none};
    unsigned char byte = 0;
    const ssize_t got = ::read(kInput, &byte, 1);
    if (got == 1) return {KeyByte::byte, byte};
    // EAGAIN: a terminal that another program left non-blocking; wait for the key all the same.
    if (got < 0 && (errno == EINTR || errno == EAGAIN) && ++fruitless < kRetryLimit) continue;
    return {KeyByte::input_over};
  }
}

bool PosixConsole::is_terminal_key(unsigned char byte, cc_t index) const {
  const cc_t key = modes.original.c_cc[index];
  return modes.saved && key != _POSIX_VDISABLE && byte == key;
}

// The bytes after ESC [ or ESC O up to the final byte, all of them consumed, so that nothing
// of a sequence is ever typed. A byte that cannot belong to one is left for the next key.
std::string PosixConsole::sequence_body() {
  std::string body;
  bool linux_function_key = false;  // ESC [ [ A to ESC [ [ E
  for (;;) {
    const KeyByte next = next_key_byte(kKeyGapMilliseconds);
    if (next.kind != KeyByte::byte) return {};
    const unsigned char byte = next.value;
    if (body.size() < kLongestSequence) body.push_back(static_cast<char>(byte));
    if (body.size() == 1 && byte == '[') {
      linux_function_key = true;
      continue;
    }
    if (linux_function_key || is_sequence_final(byte)) return body;
    if (!is_sequence_inner(byte)) {
      push_back(byte);
      return {};
    }
  }
}

Key PosixConsole::escape_sequence() {
  KeyByte second = next_key_byte(kKeyGapMilliseconds);
  // ESC ESC [ D and the like: Meta held with a key that sends a sequence itself.
  bool meta = false;
  while (second.kind == KeyByte::byte && second.value == 0x1B) {
    meta = true;
    second = next_key_byte(kKeyGapMilliseconds);
  }
  if (second.kind == KeyByte::none) return {Key::erase_line, {}};
  if (second.kind != KeyByte::byte) return {Key::input_ended, {}};
  if (second.value >= 0x80) {
    character(second.value);  // Meta held with a character of several bytes: all of it goes
    return {Key::ignored, {}};
  }
  if (second.value != '[' && second.value != 'O') return {Key::ignored, {}};
  const std::string body = sequence_body();
  if (meta) return {Key::ignored, {}};
  return {terminal_sequence_key(static_cast<char>(second.value), body), {}};
}

// A UTF-8 character of several bytes is one key; anything that does not complete it stays a
// key of its own.
Key PosixConsole::character(unsigned char lead) {
  std::string bytes(1, static_cast<char>(lead));
  for (std::size_t following = utf8_lead_length(lead) - 1; following > 0; --following) {
    const KeyByte next = next_key_byte(kKeyGapMilliseconds);
    if (next.kind != KeyByte::byte) break;
    if (!is_utf8_continuation(next.value)) {
      push_back(next.value);
      break;
    }
    bytes.push_back(static_cast<char>(next.value));
  }
  return {Key::typed, bytes};
}

Key PosixConsole::read_key() {
  const KeyByte next = next_key_byte(-1);
  switch (next.kind) {
    case KeyByte::input_over: return {Key::input_ended, {}};
    case KeyByte::resumed: return {Key::resumed, {}};
    case KeyByte::resized: return {Key::resized, {}};
    case KeyByte::none:  // no time limit: never
    case KeyByte::byte: break;
  }
  const unsigned char byte = next.value;
  if (is_terminal_key(byte, VINTR) || is_terminal_key(byte, VQUIT)) return {Key::break_key, {}};
  if (is_terminal_key(byte, VSUSP)) return {Key::suspend, {}};
  if (byte == 0x1B) return escape_sequence();
  if (byte >= 0x80) return character(byte);
  return {terminal_byte_key(byte), std::string(1, static_cast<char>(byte))};
}

// ESC [ 6 n, answered ESC [ row ; column R. The keys typed meanwhile are kept, in their order,
// for the keys that follow; the answer never becomes one. A terminal that does not answer in
// time is not asked again, and an answer that comes late is swallowed as an unknown sequence.
std::optional<std::size_t> PosixConsole::cursor_column() {
  if (!cursor_reports_ || !modes.saved || screen_fd_ < 0 || !in_foreground()) return std::nullopt;
  if (!write_all(screen_fd_, "\x1b[6n")) return std::nullopt;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  std::array<unsigned char, 16> seen{};
  std::size_t count = 0;
  std::size_t column = 0;
  bool row_done = false;
  const auto keep_seen = [&] {
    for (std::size_t i = 0; i < count; ++i) push_back(seen[i]);
    count = 0;
    column = 0;
    row_done = false;
  };
  for (int left = kCursorReportMilliseconds; left > 0;
       left = kCursorReportMilliseconds - milliseconds_since(start)) {
    const KeyByte next = read_key_byte(left);
    if (next.kind != KeyByte::byte) break;
    const unsigned char byte = next.value;
    const bool digit = byte >= '0' && byte <= '9';
    const bool fits = count == 0   ? byte == 0x1B
                      : count == 1 ? byte == '['
                                   : digit || byte == (row_done ? 'R' : ';');
    if (!fits || count == seen.size()) {
      keep_seen();
      if (byte != 0x1B) {
        push_back(byte);
        continue;
      }
    }
    seen[count++] = byte;
    if (byte == ';') row_done = true;
    if (digit && row_done) column = column * 10 + (byte - '0');
    if (byte == 'R') {
      if (column >= 1) return column - 1;
      return std::nullopt;
    }
  }
  keep_seen();
  cursor_reports_ = false;
  return std::nullopt;
}

// The whole job stops, as it would for the key with the terminal's signal keys on.
void PosixConsole::suspend() {
  if (modes.saved) ::kill(0, SIGTSTP);
}

void PosixConsole::discard_typed_keys() {
  pushed_count_ = 0;
  // The keys typed in the background were the shell's.
  if (input_is_console_ && in_foreground()) ::tcflush(kInput, TCIFLUSH);
}

WaitEnd PosixConsole::wait_for_any_key() {
  begin_typing();
  timespec pause{0, kKeyWaitPauseNanoseconds};
  for (int tries = 1; ::nanosleep(&pause, &pause) != 0 && errno == EINTR && tries < kRetryLimit;
       ++tries) {
  }
  discard_typed_keys();
  // A key or the end of the input, not a resize.
  Key key = read_key();
  while (key.kind == Key::resized) key = read_key();
  if (key.kind == Key::resumed) return WaitEnd::resumed;
  end_typing();
  return WaitEnd::key;
}

}  // namespace vespalun::host::posix
