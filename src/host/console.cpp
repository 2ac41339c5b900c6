#include "host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vespalun::host {

Key::Kind control_key(std::uint8_t byte) {
  switch (byte) {
    case 0x01: return Key::home;
    case 0x02: return Key::left;
    case 0x03: return Key::break_key;  // Ctrl+C
    case 0x04: return Key::delete_key;
    case 0x05: return Key::end;
    case 0x06: return Key::right;
    case 0x08: return Key::backspace;
    case 0x09: return Key::typed;
    case 0x0A: return Key::line_feed;
    case 0x0B: return Key::erase_to_end;
    case 0x0D: return Key::enter;
    case 0x15: return Key::erase_line;
    case 0x1B: return Key::erase_line;  // Esc alone
    case 0x1C: return Key::break_key;   // Ctrl+\, the Ctrl+Break of this keyboard
    default: return Key::ignored;
  }
}

namespace console {
namespace {

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kDefaultWidth = 80;
// How long the bytes of one key (an escape sequence, a UTF-8 character) may stand apart.
constexpr int kKeyGapMilliseconds = 50;
constexpr long kKeyWaitPauseNanoseconds = 250'000'000;
constexpr std::size_t kLongestSequence = 32;

struct ConsoleState {
  bool input_is_console = false;
  bool output_is_console = false;
  bool output_failed = false;
  bool terminal_saved = false;
  int screen = -1;  // where typed bytes show when standard output is not the terminal
  termios original{};
  termios run_mode{};  // the original without the signal keys
  int pushed_back = -1;
};
ConsoleState state;

void ignore_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

void set_terminal(const termios& mode) {
  if (state.terminal_saved) ::tcsetattr(kInput, TCSANOW, &mode);
}

// Writes all of bytes, or gives up on the first failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

// One byte of the keyboard; timeout_ms < 0 waits as long as it takes. -1: none came, -2: input over.
int next_key_byte(int timeout_ms) {
  if (state.pushed_back >= 0) {
    const int byte = state.pushed_back;
    state.pushed_back = -1;
    return byte;
  }
  bool wait_first = timeout_ms >= 0;
  for (;;) {
    if (wait_first) {
      pollfd ready{kInput, POLLIN, 0};
      const int polled = ::poll(&ready, 1, timeout_ms);
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) return -1;
    }
    unsigned char byte = 0;
    const ssize_t got = ::read(kInput, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    // A terminal that another program left non-blocking: wait for the key all the same.
    if (got < 0 && errno == EAGAIN) {
      wait_first = true;
      continue;
    }
    return -2;
  }
}

bool is_terminal_key(int byte, cc_t index) {
  const cc_t key = state.original.c_cc[index];
  return state.terminal_saved && key != _POSIX_VDISABLE && byte == key;
}

bool is_sequence_final(int byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_sequence_inner(int byte) { return byte >= 0x20 && byte <= 0x3F; }

// The bytes after ESC [ or ESC O up to the final byte, all of them consumed, so that nothing
// of a sequence is ever typed. A byte that cannot belong to one is left for the next key.
std::string sequence_body() {
  std::string body;
  bool linux_function_key = false;  // ESC [ [ A to ESC [ [ E
  for (;;) {
    const int byte = next_key_byte(kKeyGapMilliseconds);
    if (byte < 0) return {};
    if (body.size() < kLongestSequence) body.push_back(static_cast<char>(byte));
    if (body.size() == 1 && byte == '[') {
      linux_function_key = true;
      continue;
    }
    if (linux_function_key || is_sequence_final(byte)) return body;
    if (!is_sequence_inner(byte)) {
      state.pushed_back = byte;
      return {};
    }
  }
}

Key character(int lead);

Key escape_sequence() {
  int second = next_key_byte(kKeyGapMilliseconds);
  // ESC ESC [ D and the like: Meta held with a key that sends a sequence itself.
  bool meta = false;
  while (second == 0x1B) {
    meta = true;
    second = next_key_byte(kKeyGapMilliseconds);
  }
  if (second == -1) return {Key::erase_line, {}};
  if (second == -2) return {Key::input_ended, {}};
  if (second >= 0x80) {
    character(second);  // Meta held with a character of several bytes: all of it goes
    return {Key::ignored, {}};
  }
  if (second != '[' && second != 'O') return {Key::ignored, {}};
  const std::string body = sequence_body();
  if (meta) return {Key::ignored, {}};
  struct Sequence {
    std::string_view body;
    Key::Kind kind;
  };
  static constexpr Sequence kSequences[] = {
      {"D", Key::left},  {"C", Key::right}, {"H", Key::home},       {"F", Key::end},
      {"1~", Key::home}, {"7~", Key::home}, {"4~", Key::end},       {"8~", Key::end},
      {"3~", Key::delete_key},              {"2~", Key::insert},
  };
  for (const Sequence& sequence : kSequences) {
    if (body == sequence.body && (second == '[' || body.size() == 1)) return {sequence.kind, {}};
  }
  return {Key::ignored, {}};
}

// A UTF-8 character of several bytes is one key; anything that does not complete it stays a
// key of its own.
Key character(int lead) {
  std::string bytes(1, static_cast<char>(lead));
  int following = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
  if (lead > 0xF4) following = 0;
  while (following-- > 0) {
    const int byte = next_key_byte(kKeyGapMilliseconds);
    if (byte < 0) break;
    if ((byte & 0xC0) != 0x80) {
      state.pushed_back = byte;
      break;
    }
    bytes.push_back(static_cast<char>(byte));
  }
  return {Key::typed, bytes};
}

// The terminal of standard input, opened for writing where standard input is read-only
// (vespalun < /dev/tty > file).
int screen_of_input() {
  const int flags = ::fcntl(kInput, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return kInput;
  const char* name = ::ttyname(kInput);
  if (name == nullptr) return -1;
  return ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

void begin_run() {
  state.input_is_console = ::isatty(kInput) == 1;
  state.output_is_console = ::isatty(kOutput) == 1;
  ignore_signal(SIGINT);
  ignore_signal(SIGQUIT);
  ignore_signal(SIGPIPE);
  ignore_signal(SIGXFSZ);
  if (state.input_is_console && ::tcgetattr(kInput, &state.original) == 0) {
    state.terminal_saved = true;
    state.run_mode = state.original;
    state.run_mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    set_terminal(state.run_mode);
  }
  if (state.input_is_console && !state.output_is_console) state.screen = screen_of_input();
}

bool input_is_console() { return state.input_is_console; }
bool output_is_console() { return state.output_is_console; }
bool has_screen() { return state.input_is_console || state.output_is_console; }
bool screen_is_output() { return state.output_is_console; }

int screen_width() {
  winsize size{};
  const int fd = state.output_is_console ? kOutput : kInput;
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

void write_output(std::string_view bytes) {
  if (state.output_failed) return;
  if (!write_all(kOutput, bytes)) state.output_failed = true;
}

void write_screen(std::string_view bytes) {
  if (state.output_is_console) {
    write_output(bytes);
  } else if (state.screen >= 0) {
    write_all(state.screen, bytes);
  }
}

std::optional<std::uint8_t> read_input_byte() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(kInput, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      pollfd ready{kInput, POLLIN, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return std::nullopt;
  }
}

void begin_typing() {
  termios typing = state.run_mode;
  typing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  typing.c_iflag &= ~static_cast<tcflag_t>(IXON);
  typing.c_cc[VMIN] = 1;
  typing.c_cc[VTIME] = 0;
  set_terminal(typing);
}

void end_typing() { set_terminal(state.run_mode); }

Key read_key() {
  const int byte = next_key_byte(-1);
  if (byte == -2) return {Key::input_ended, {}};
  if (is_terminal_key(byte, VINTR) || is_terminal_key(byte, VQUIT)) return {Key::break_key, {}};
  if (byte == 0x0A) return {Key::enter, {}};
  if (byte == 0x7F) return {Key::backspace, {}};
  if (byte == 0x1B) return escape_sequence();
  if (byte < 0x20) return {control_key(static_cast<std::uint8_t>(byte)),
                           std::string(1, static_cast<char>(byte))};
  if (byte < 0x80) return {Key::typed, std::string(1, static_cast<char>(byte))};
  return character(byte);
}

void discard_typed_keys() {
  state.pushed_back = -1;
  if (state.input_is_console) ::tcflush(kInput, TCIFLUSH);
}

void wait_for_any_key() {
  begin_typing();
  timespec pause{0, kKeyWaitPauseNanoseconds};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  discard_typed_keys();
  read_key();
  end_typing();
}

void end_process(int status) {
  set_terminal(state.original);
  std::exit(status);
}

}  // namespace console
}  // namespace vespalun::host
