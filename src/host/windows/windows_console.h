#pragma once

#include <windows.h>

#include "host/console.h"

namespace vespalun::host::windows {

// The console of a Win32 process: its standard handles, and the console where either is one.
// Built once, before the prompt; its end puts the console's modes back as the run found them.
class WindowsConsole : public Console {
 public:
  WindowsConsole();
  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  bool input_is_console() const override { return input_is_console_; }
  bool output_is_console() const override { return output_is_console_; }
  std::size_t screen_width() override;
  CursorColumn ask_cursor_column() override;

  void write_output(std::string_view bytes) override;
  void bell() override;
  EditorScreen& screen() override { return editor_screen_; }

  std::optional<std::uint8_t> read_input_byte() override;
  void begin_typing() override;
  void end_typing() override;
  Key read_key() override;
  void suspend() override {}  // a console has no suspend key
  void discard_typed_keys() override;
  WaitEnd wait_for_any_key() override;

 private:
  // The editor's screen work as console calls, never as terminal sequences.
  class ConsoleScreen : public EditorScreen {
   public:
    explicit ConsoleScreen(WindowsConsole& console) : console_(console) {}
    void text(std::string_view bytes) override;
    void line_end() override;
    void up(std::size_t rows) override;
    void to_column(std::size_t column) override;
    void left(std::size_t columns) override;
    void right(std::size_t columns) override;
    void clear_to_end() override;
    void flush() override {}

   private:
    WindowsConsole& console_;
  };

  void write_screen(std::string_view bytes);
  bool cursor(CONSOLE_SCREEN_BUFFER_INFO& info) const;
  void move_to(SHORT column, SHORT row);
  // How a wait for a key record ended: one came, or the control handler saw the break.
  enum class KeyEvent { key, break_typed };
  // One key record that types or edits: a key going down, or Alt let go after a character
  // typed on the numeric keypad.
  KeyEvent next_key_event(KEY_EVENT_RECORD& key);

  HANDLE input_;
  HANDLE output_;
  HANDLE screen_ = INVALID_HANDLE_VALUE;  // the console's screen buffer, where there is one
  bool owns_screen_ = false;
  bool input_is_console_ = false;
  bool output_is_console_ = false;
  bool output_failed_ = false;
  DWORD original_input_mode_ = 0;
  // The cursor wrapped to the next row after the last write filled a row: a line end is done.
  bool wrapped_ = false;
  wchar_t high_surrogate_ = 0;
  Key repeated_{};
  WORD repeats_ = 0;
  ConsoleScreen editor_screen_{*this};
};

}  // namespace vespalun::host::windows
