#include "host/posix/posix_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "host/posix/retry.h"

namespace vespalun::host::posix {
namespace {

// The terminal's settings as the shell last had them, and the run's own; kept outside any
// object, for the signal handlers that put them back.
struct TerminalModes {
  bool saved = false;
  termios original{};
  termios run_mode{};  // the original without the signal keys
  termios typing{};    // the run's mode without canonical input and echo, for reading keys
  termios quiet{};     // the run's mode without echo, while the terminal's answer is due
};
TerminalModes modes;
volatile sig_atomic_t typing_now = 0;  // which of the run's modes is wanted: 0 run, 1 typing,
                                       // 2 quiet
volatile sig_atomic_t changed = 0;     // the terminal holds a mode the run set
volatile sig_atomic_t stopped = 0;     // the run stopped itself, and has not gone on since
volatile sig_atomic_t stops = 0;       // how many times the run stopped itself
volatile sig_atomic_t resumed = 0;     // the run went on after a stop, in the foreground
volatile sig_atomic_t woken = 0;       // how many continues and resizes came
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
// None restarts the call it broke: a wait for a key must see the stop and the continue, and
// qemu-user restarts even ppoll after a handler with SA_RESTART. Every other call of the run
// retries on EINTR.
void handle_signal(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = 0;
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
  modes.quiet = modes.run_mode;
  modes.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
}

const termios& wanted_mode() {
  return typing_now == 1 ? modes.typing : typing_now == 2 ? modes.quiet : modes.run_mode;
}

void set_run_mode() {
  if (!modes.saved || job_of_run() != Job::foreground) return;
  // Where the terminal holds the shell's settings, they may have changed while the run was
  // stopped (stty): the run goes on with them, and leaves them.
  termios now{};
  if (!changed && ::tcgetattr(kInput, &now) == 0) take_settings(now);
  ::tcsetattr(kInput, TCSANOW, &wanted_mode());
  changed = 1;
}

// Whether the terminal still holds the run's mode: a stop that the run did not see (SIGSTOP)
// left it to the shell, which set its own.
bool holds_run_mode() {
  termios now{};
  if (::tcgetattr(kInput, &now) != 0) return true;
  const termios& wanted = wanted_mode();
  return now.c_lflag == wanted.c_lflag && now.c_iflag == wanted.c_iflag &&
         std::equal(now.c_cc, now.c_cc + NCCS, wanted.c_cc);
}

// Only what the run set, and only from the foreground.
void put_terminal_back() {
  if (!changed || job_of_run() != Job::foreground) return;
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
  stopped = 1;
  stops = stops + 1;
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(signal_number);  // stops here until continued
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  handle_signal(signal_number, stop_by_signal);
  // A job the system does not stop (an orphaned one) gets no SIGCONT: its mode again here.
  if (!changed) set_run_mode();
  errno = saved_errno;
}

// A continue with no stop before it (a limiter that stops and continues the run, a stray
// kill -CONT) changes nothing: the screen and the keys are as they were.
void continue_after_stop(int) {
  const int saved_errno = errno;
  woken = woken + 1;
  if (job_of_run() == Job::foreground) {
    const bool after_stop = stopped || !changed || !holds_run_mode();
    stopped = 0;
    set_run_mode();
    if (after_stop) resumed = 1;
  }
  errno = saved_errno;
}

void note_resize(int) {
  woken = woken + 1;  // a signal that the wait knows, not a fruitless one
  resized = 1;
}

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

int milliseconds_since(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int>((now.tv_sec - start.tv_sec) * 1000 +
                          (now.tv_nsec - start.tv_nsec) / 1'000'000);
}

enum class Wait { ready, timed_out, interrupted };

// Waits for a byte of the terminal, as long as it takes where timeout_ms is kWaitForEver. A
// resize or a continue that comes after the flags were looked at, and before the wait, still
// ends it: both signals are held back until ppoll lets them in, and then break it.
Wait wait_for_input(int timeout_ms) {
  sigset_t waking;
  sigemptyset(&waking);
  sigaddset(&waking, SIGWINCH);
  sigaddset(&waking, SIGCONT);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &waking, &before);
  Wait waited = Wait::interrupted;
  if (timeout_ms >= 0 || (!resumed && !resized)) {
    const timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    pollfd ready{kInput, POLLIN, 0};
    const int polled = ::ppoll(&ready, 1, timeout_ms < 0 ? nullptr : &limit, &before);
    waited = polled > 0 ? Wait::ready : polled == 0 ? Wait::timed_out : Wait::interrupted;
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return waited;
}

int signal_key(cc_t index) {
  const cc_t key = modes.original.c_cc[index];
  return modes.saved && key != _POSIX_VDISABLE ? key : -1;
}

}  // namespace

bool take_terminal() {
  ignore_signal(SIGINT);
  ignore_signal(SIGQUIT);
  ignore_signal(SIGPIPE);
  ignore_signal(SIGXFSZ);
  termios found{};
  if (::isatty(kInput) != 1 || ::tcgetattr(kInput, &found) != 0) return false;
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
  return true;
}

void give_terminal_back() {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  put_terminal_back();
}

void set_typing(bool typing, bool echo) {
  typing_now = typing ? 1 : echo ? 0 : 2;
  set_run_mode();
}

void forget_signals() {
  resumed = 0;
  resized = 0;
}

SignalKeys signal_keys() {
  return {.interrupt = signal_key(VINTR), .quit = signal_key(VQUIT), .suspend = signal_key(VSUSP)};
}

bool in_foreground() { return job_of_run() == Job::foreground; }

void stop_job() {
  if (modes.saved) ::kill(0, SIGTSTP);
}

// A signal breaks a poll, never a read of the terminal: the wait is in poll. A timed wait keeps
// its one deadline, however often a signal breaks it (a resize or a continue waits for the next
// untimed read). kRetryLimit interruptions in a row by signals the run does not handle end the
// wait as an input that ran out, and so does a terminal that is gone; a storm of continues or
// resizes never does.
TerminalByte read_terminal_byte(int timeout_ms) {
  const sig_atomic_t stops_before = stops;
  int fruitless = 0;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    // A timed wait (the rest of a key) that a stop came into is cut short: the shell had the
    // terminal meanwhile, and the rest of the key. The next wait for ever tells the continue.
    if (timeout_ms != kWaitForEver && (resumed || stops != stops_before)) {
      return {TerminalByte::resumed};
    }
    if (resumed) {
      forget_signals();
      return {TerminalByte::resumed};
    }
    // Bytes that came before the resize are read first (the terminal's answer, keys).
    const bool byte_before_resize =
        timeout_ms == kWaitForEver && resized && terminal_input_waiting();
    if (timeout_ms == kWaitForEver && resized && !byte_before_resize) {
      resized = 0;
      return {TerminalByte::resized};
    }
    bool read_at_once = false;
    if (modes.saved) {
      const Job job = job_of_run();
      if (job == Job::terminal_gone) return {TerminalByte::input_ended};
      if (job == Job::background) {
        const sig_atomic_t before = woken;
        ::kill(0, SIGTTIN);
        if (woken != before) continue;
        // Not stopped (SIGTTIN ignored, an orphaned job): the read itself tells what it gets.
        read_at_once = true;
      }
    }
    const int left =
        timeout_ms < 0 ? kWaitForEver : std::max(0, timeout_ms - milliseconds_since(start));
    const sig_atomic_t signals_before = woken;
    const Wait waited = read_at_once || byte_before_resize ? Wait::ready : wait_for_input(left);
    // An emulator may restart the wait after the continue's handler, instead of breaking it.
    if (waited == Wait::timed_out) {
      const bool cut = resumed || stops != stops_before;
      return {cut ? TerminalByte::resumed : TerminalByte::none};
    }
    if (waited == Wait::interrupted) {
      if (woken != signals_before) {
        fruitless = 0;
      } else if (timeout_ms == kWaitForEver && ++fruitless >= kRetryLimit) {
        return {TerminalByte::input_ended};
      }
      continue;
    }
    unsigned char byte = 0;
    if (read_at_once) {
      // A stop that came late (an emulator delivers it after the call that raised it) breaks
      // this read: the loop looks at the job again, and at a continue.
      const ssize_t got = ::read(kInput, &byte, 1);
      if (got == 1) return {TerminalByte::byte, byte};
      if (got < 0 && errno == EINTR && ++fruitless < kRetryLimit) continue;
      return {TerminalByte::input_ended};
    }
    // EAGAIN: a terminal that another program left non-blocking; wait for the key all the same.
    const ssize_t got = retry_unavailable([&] { return ::read(kInput, &byte, 1); },
                                          [] {
                                            pollfd ready{kInput, POLLIN, 0};
                                            ::poll(&ready, 1, -1);
                                          });
    if (got == 1) return {TerminalByte::byte, byte};
    return {TerminalByte::input_ended};
  }
}

bool terminal_input_waiting() {
  pollfd ready{kInput, POLLIN, 0};
  return retry_interrupted([&] { return ::poll(&ready, 1, 0); }) > 0;
}

void flush_terminal_input() {
  if (in_foreground()) ::tcflush(kInput, TCIFLUSH);
}

bool give_back_input(const unsigned char* bytes, std::size_t count) {
#ifdef TIOCSTI
  for (std::size_t i = 0; i < count; ++i) {
    // The byte in every byte of an int: qemu-user reads an int there, in the guest's order.
    unsigned char cell[sizeof(int)];
    std::fill(std::begin(cell), std::end(cell), bytes[i]);
    if (retry_interrupted([&] { return ::ioctl(kInput, TIOCSTI, cell); }) != 0) return false;
  }
  return true;
#else
  (void)bytes;
  return count == 0;
#endif
}

}  // namespace vespalun::host::posix
