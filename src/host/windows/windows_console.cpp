#include "host/windows/windows_console.h"

#include <algorithm>
#include <string>

#include "host/windows/windows_text.h"

namespace vespalun::host::windows {
namespace {

constexpr DWORD kBreakLookMilliseconds = 50;

// What the control handler shares with the run.
HANDLE handler_input = INVALID_HANDLE_VALUE;
DWORD handler_input_mode = 0;
bool handler_saved = false;
volatile LONG typing_now = 0;
volatile LONG break_typed = 0;

// Ctrl+C and Ctrl+Break: the break key while a line is typed, nothing otherwise. Closing the
// console, logging off, shutting down: the modes put back, and the process ends.
BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (typing_now) ::InterlockedExchange(&break_typed, 1);
      return TRUE;
    default:
      if (handler_saved) ::SetConsoleMode(handler_input, handler_input_mode);
      return FALSE;
  }
}

// Text as the console shows it: invalid UTF-8 becomes U+FFFD, never an error.
std::wstring shown_text(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, wide.data(), length);
  return wide;
}

bool is_modifier(WORD key) {
  return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL ||
         key == VK_NUMLOCK || key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN;
}

}  // namespace

WindowsConsole::WindowsConsole()
    : input_(::GetStdHandle(STD_INPUT_HANDLE)), output_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
  DWORD mode = 0;
  input_is_console_ = input_ != nullptr && input_ != INVALID_HANDLE_VALUE &&
                      ::GetConsoleMode(input_, &original_input_mode_);
  output_is_console_ = output_ != nullptr && output_ != INVALID_HANDLE_VALUE &&
                       ::GetConsoleMode(output_, &mode);
  if (output_is_console_) {
    screen_ = output_;
  } else if (input_is_console_) {
    screen_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    owns_screen_ = screen_ != INVALID_HANDLE_VALUE;
  }
  handler_input = input_;
  handler_input_mode = original_input_mode_;
  handler_saved = input_is_console_;
  ::SetConsoleCtrlHandler(on_control, TRUE);
}

WindowsConsole::~WindowsConsole() {
  if (input_is_console_) ::SetConsoleMode(input_, original_input_mode_);
  if (owns_screen_) ::CloseHandle(screen_);
}

std::size_t WindowsConsole::screen_width() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (cursor(info) && info.dwSize.X > 0) return static_cast<std::size_t>(info.dwSize.X);
  return kDefaultScreenWidth;
}

// Where the run writes to the console itself, its prompt starts a row, as it always has here.
CursorColumn WindowsConsole::ask_cursor_column() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (output_is_console_ || !cursor(info)) return {};
  return {CursorColumn::known, static_cast<std::size_t>(info.dwCursorPosition.X)};
}

bool WindowsConsole::cursor(CONSOLE_SCREEN_BUFFER_INFO& info) const {
  return screen_ != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(screen_, &info);
}

void WindowsConsole::write_screen(std::string_view bytes) {
  if (screen_ == INVALID_HANDLE_VALUE || bytes.empty()) return;
  const std::wstring wide = shown_text(bytes);
  DWORD written = 0;
  ::WriteConsoleW(screen_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  wrapped_ = cursor(info) && info.dwCursorPosition.X == 0 && bytes.back() != '\n' &&
             bytes.back() != '\r';
}

void WindowsConsole::write_output(std::string_view bytes) {
  if (output_is_console_) {
    write_screen(bytes);
    return;
  }
  if (output_failed_) return;
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!::WriteFile(output_, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
        put == 0) {
      output_failed_ = true;
      return;
    }
    bytes.remove_prefix(put);
  }
}

void WindowsConsole::bell() { write_output("\a"); }

void WindowsConsole::move_to(SHORT column, SHORT row) {
  wrapped_ = false;
  ::SetConsoleCursorPosition(screen_, COORD{column, std::max<SHORT>(row, 0)});
}

void WindowsConsole::ConsoleScreen::text(std::string_view bytes) { console_.write_screen(bytes); }

void WindowsConsole::ConsoleScreen::line_end() {
  // The console wraps at once where a terminal waits for the next character.
  if (console_.wrapped_) {
    console_.wrapped_ = false;
    return;
  }
  console_.write_screen(kLineEnd);
}

void WindowsConsole::ConsoleScreen::up(std::size_t rows) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console_.cursor(info)) return;
  console_.move_to(info.dwCursorPosition.X,
                   static_cast<SHORT>(info.dwCursorPosition.Y - static_cast<SHORT>(rows)));
}

void WindowsConsole::ConsoleScreen::to_column(std::size_t column) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console_.cursor(info)) return;
  console_.move_to(static_cast<SHORT>(column), info.dwCursorPosition.Y);
}

// The console always tells its cursor's column: relative moves are moves to a column.
void WindowsConsole::ConsoleScreen::left(std::size_t columns) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console_.cursor(info)) return;
  const auto at = static_cast<std::size_t>(info.dwCursorPosition.X);
  to_column(at > columns ? at - columns : 0);
}

void WindowsConsole::ConsoleScreen::right(std::size_t columns) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console_.cursor(info)) return;
  to_column(static_cast<std::size_t>(info.dwCursorPosition.X) + columns);
}

void WindowsConsole::ConsoleScreen::clear_to_end() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console_.cursor(info)) return;
  // To the end of the window: the rows below it hold nothing of the line. One fill a row, each
  // below the cursor's from its first column: Wine's console redraws a fill only from its first
  // column rightwards.
  const COORD at = info.dwCursorPosition;
  const int last_row = std::min<int>(info.srWindow.Bottom, info.dwSize.Y - 1);
  for (int row = at.Y; row <= std::max<int>(last_row, at.Y); ++row) {
    const COORD from{row == at.Y ? at.X : SHORT{0}, static_cast<SHORT>(row)};
    const auto count = static_cast<DWORD>(info.dwSize.X - from.X);
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(console_.screen_, L' ', count, from, &done);
    ::FillConsoleOutputAttribute(console_.screen_, info.wAttributes, count, from, &done);
  }
  console_.wrapped_ = false;
}

std::optional<std::uint8_t> WindowsConsole::read_input_byte() {
  std::uint8_t byte = 0;
  DWORD got = 0;
  // The end of input is TRUE with no byte, or a broken pipe, or the end of the file.
  if (!::ReadFile(input_, &byte, 1, &got, nullptr) || got == 0) return std::nullopt;
  return byte;
}

void WindowsConsole::begin_typing() {
  if (!input_is_console_) return;
  ::InterlockedExchange(&break_typed, 0);
  ::InterlockedExchange(&typing_now, 1);
  ::SetConsoleMode(input_, ENABLE_EXTENDED_FLAGS);
}

void WindowsConsole::end_typing() {
  if (!input_is_console_) return;
  ::InterlockedExchange(&typing_now, 0);
  ::SetConsoleMode(input_, original_input_mode_);
}

// A character typed with Alt held and its code on the numeric keypad (Alt+0233 for U+00E9) comes
// on the record of Alt let go, not on a key going down.
bool is_alt_numpad_character(const KEY_EVENT_RECORD& key) {
  return !key.bKeyDown && key.wVirtualKeyCode == VK_MENU && key.uChar.UnicodeChar != 0;
}

// A digit of that code: it never edits the line. With NumLock off the keypad gives it as its
// Insert, End, arrows and so on, which the keys of their own carry as enhanced keys; AltGr (Alt
// with Ctrl) types characters of its own.
bool is_alt_numpad_digit(const KEY_EVENT_RECORD& key) {
  const DWORD state = key.dwControlKeyState;
  if ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) == 0 ||
      (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED | ENHANCED_KEY)) != 0) {
    return false;
  }
  switch (key.wVirtualKeyCode) {
    case VK_INSERT: case VK_END: case VK_DOWN: case VK_NEXT: case VK_LEFT:
    case VK_CLEAR: case VK_RIGHT: case VK_HOME: case VK_UP: case VK_PRIOR:
      return true;
    default:
      return key.wVirtualKeyCode >= VK_NUMPAD0 && key.wVirtualKeyCode <= VK_NUMPAD9;
  }
}

WindowsConsole::KeyEvent WindowsConsole::next_key_event(KEY_EVENT_RECORD& key) {
  for (;;) {
    // The keys typed ahead of a break are read first: they belong to the line it ends.
    DWORD queued = 0;
    if (!::GetNumberOfConsoleInputEvents(input_, &queued) || queued == 0) {
      if (::InterlockedExchange(&break_typed, 0)) return KeyEvent::break_typed;
      if (::WaitForSingleObject(input_, kBreakLookMilliseconds) != WAIT_OBJECT_0) continue;
    }
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!::ReadConsoleInputW(input_, &record, 1, &got)) {
      ::Sleep(kBreakLookMilliseconds);
      continue;
    }
    if (got == 1 && record.EventType == KEY_EVENT &&
        ((record.Event.KeyEvent.bKeyDown && !is_alt_numpad_digit(record.Event.KeyEvent)) ||
         is_alt_numpad_character(record.Event.KeyEvent))) {
      key = record.Event.KeyEvent;
      return KeyEvent::key;
    }
  }
}

Key WindowsConsole::read_key() {
  if (repeats_ > 0) {
    --repeats_;
    return repeated_;
  }
  for (;;) {
    KEY_EVENT_RECORD event{};
    if (next_key_event(event) == KeyEvent::break_typed) return {Key::break_key, {}};
    Key key;
    // The character of Alt let go is typed, whatever Alt's virtual key.
    switch (event.bKeyDown ? event.wVirtualKeyCode : 0) {
      case VK_LEFT: key = {Key::left, {}}; break;
      case VK_RIGHT: key = {Key::right, {}}; break;
      case VK_HOME: key = {Key::home, {}}; break;
      case VK_END: key = {Key::end, {}}; break;
      case VK_INSERT: key = {Key::insert, {}}; break;
      case VK_DELETE: key = {Key::delete_key, {}}; break;
      case VK_BACK: key = {Key::backspace, {}}; break;
      case VK_RETURN: key = {Key::enter, {}}; break;
      case VK_ESCAPE: key = {Key::erase_line, {}}; break;
      case VK_CANCEL: key = {Key::break_key, {}}; break;  // Ctrl+Break as a key
      default: {
        const wchar_t c = event.uChar.UnicodeChar;
        if (c == 0) continue;
        if (c >= 0xD800 && c < 0xDC00) {
          high_surrogate_ = c;  // the rest of the character comes next
          continue;
        }
        std::wstring character(1, c);
        if (c >= 0xDC00 && c < 0xE000) {
          if (high_surrogate_ == 0) continue;
          character.insert(character.begin(), high_surrogate_);
        }
        high_surrogate_ = 0;
        if (c < 0x20) {
          key = {control_key(static_cast<std::uint8_t>(c)), std::string(1, static_cast<char>(c))};
        } else {
          const std::optional<std::string> bytes = utf8_of(character);
          if (!bytes) continue;
          key = character_key(*bytes);
        }
        break;
      }
    }
    if (key.kind == Key::ignored) continue;
    if (event.wRepeatCount > 1) {
      repeated_ = key;
      repeats_ = static_cast<WORD>(event.wRepeatCount - 1);
    }
    return key;
  }
}

void WindowsConsole::discard_typed_keys() {
  repeats_ = 0;
  high_surrogate_ = 0;
  if (input_is_console_) ::FlushConsoleInputBuffer(input_);
}

WaitEnd WindowsConsole::wait_for_any_key() {
  begin_typing();
  ::Sleep(static_cast<DWORD>(kKeyWaitPauseMilliseconds));
  discard_typed_keys();
  ::InterlockedExchange(&break_typed, 0);
  for (;;) {
    KEY_EVENT_RECORD event{};
    if (next_key_event(event) == KeyEvent::break_typed || !is_modifier(event.wVirtualKeyCode) ||
        !event.bKeyDown) {
      break;
    }
  }
  end_typing();
  return WaitEnd::key;
}

}  // namespace vespalun::host::windows
