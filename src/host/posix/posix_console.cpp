#include "host/posix/posix_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "host/posix/posix_terminal.h"
#include "host/posix/retry.h"

namespace vespalun::host::posix {
namespace {

// How long the bytes of one key (an escape sequence, a UTF-8 character) may stand apart: a slow
// link splits a sequence by tens of milliseconds.
constexpr int kKeyGapMilliseconds = 200;
// How long an answer to the cursor question is awaited at the run's end, from the question: a
// slow link's round trip. It is swallowed, and never left for the shell.
constexpr auto kCursorReportLimit = std::chrono::seconds(2);
// The keys that a flush reads and drops, whole, before it drops the rest as it stands.
constexpr int kLongestFlush = 4096;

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

}  // namespace

PosixConsole::PosixConsole() : keys_(bytes_, kKeyGapMilliseconds) {
  input_is_console_ = ::isatty(kInput) == 1;
  output_is_console_ = ::isatty(kOutput) == 1;
  keyboard_ = take_terminal();
  if (input_is_console_ && !output_is_console_) screen_fd_ = screen_of_input(owns_screen_fd_);
}

PosixConsole::~PosixConsole() {
  await_cursor_report();
  give_terminal_back();
  if (owns_screen_fd_ && screen_fd_ >= 0) ::close(screen_fd_);
}

std::size_t PosixConsole::screen_width() {
  winsize size{};
  const int fd = output_is_console_ ? kOutput : kInput;
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultScreenWidth;
}

void PosixConsole::write_output(std::string_view bytes) {
  if (output_failed_) return;
  if (!write_all(kOutput, bytes)) output_failed_ = true;
}

void PosixConsole::bell() {
  write_output("\a");
  if (!output_is_console_ && screen_fd_ >= 0) write_all(screen_fd_, "\a");
}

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

TerminalByte PosixConsole::KeyboardBytes::next_byte(int timeout_ms) {
  const TerminalByte got = read_terminal_byte(timeout_ms);
  if (recording && got.kind == TerminalByte::byte && recorded < record.size()) {
    record[recorded++] = got.value;
  }
  return got;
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
  forget_signals();
  set_typing(true);
}

// While an answer to the cursor question is due, the terminal's echo stays off: it never shows
// the answer.
void PosixConsole::end_typing() { set_typing(false, !report_due_); }

// ESC [ 6 n, answered ESC [ row ; column R, which comes as a key, whenever it comes. Never
// asked while keys wait to be read: the answer would come after them, and the run might end
// first, leaving it for the shell (or, awaiting it, take the shell's keys).
CursorColumn PosixConsole::ask_cursor_column() {
  const int fd = output_is_console_ ? kOutput : screen_fd_;
  if (!keyboard_ || fd < 0) return {};
  if (report_due_ || !in_foreground() || keys_.has_read_ahead() || terminal_input_waiting()) {
    return {CursorColumn::later};
  }
  if (!write_all(fd, "\x1b[6n")) return {};
  report_due_ = true;
  asked_at_ = std::chrono::steady_clock::now();
  return {CursorColumn::asked};
}

Key PosixConsole::read_key() {
  keys_.signal_keys = signal_keys();  // as the terminal now has them: stty while stopped
  const Key key = keys_.read_key();
  if (key.kind != Key::cursor_report) return key;
  // The same bytes are a function key with modifiers on some terminals: a report only when
  // one is due.
  if (!report_due_) return {Key::ignored, {}};
  report_due_ = false;
  return key;
}

// An answer still due at the run's end is read and swallowed, up to kCursorReportLimit from
// the question. The keys that come before it are the shell's: kept, with room for a whole
// sequence more (reading stops short of that), and put back into the terminal's input.
void PosixConsole::await_cursor_report() {
  if (!report_due_ || !in_foreground()) return;
  set_typing(true);
  bytes_.recording = true;
  bytes_.recorded = 0;
  constexpr std::size_t kRoomForAKey = 48;
  while (bytes_.recorded + kRoomForAKey <= bytes_.record.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        asked_at_ + kCursorReportLimit - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const std::size_t before = bytes_.recorded;
    const std::optional<Key> key = keys_.read_key_within(static_cast<int>(left.count()));
    if (!key || key->kind == Key::input_ended || key->kind == Key::resumed) break;
    if (key->kind == Key::cursor_report) {
      bytes_.recorded = before;
      break;
    }
  }
  bytes_.recording = false;
  give_back_input(bytes_.record.data(), bytes_.recorded);
  report_due_ = false;
}

void PosixConsole::suspend() {
  if (keyboard_) stop_job();
}

// Whole keys, read and dropped: a flush never leaves the end of a sequence to be read as keys
// of its own. The keys typed in the background were the shell's, and stay.
void PosixConsole::discard_typed_keys() {
  if (!input_is_console_ || !in_foreground()) {
    keys_.forget_read_ahead();
    return;
  }
  for (int count = 0; count < kLongestFlush; ++count) {
    const std::optional<Key> key = keys_.read_key_within(0);
    if (!key || key->kind == Key::input_ended || key->kind == Key::resumed) return;
    if (key->kind == Key::cursor_report) report_due_ = false;
  }
  keys_.forget_read_ahead();
  flush_terminal_input();
}

WaitEnd PosixConsole::wait_for_any_key() {
  begin_typing();
  timespec pause{0, kKeyWaitPauseMilliseconds * 1'000'000L};
  retry_interrupted([&] { return ::nanosleep(&pause, &pause); });
  discard_typed_keys();
  // A key or the end of the input: not a resize, nor the terminal's answer.
  Key key = read_key();
  while (key.kind == Key::resized || key.kind == Key::cursor_report) key = read_key();
  if (key.kind == Key::resumed) return WaitEnd::resumed;
  end_typing();
  return WaitEnd::key;
}

}  // namespace vespalun::host::posix
