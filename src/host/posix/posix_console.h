#pragma once

#include <array>
#include <chrono>

#include "host/console.h"
#include "host/terminal_keys.h"
#include "host/vt_screen.h"

namespace vespalun::host::posix {

// The console of a POSIX process: standard input and output, the screen where typed bytes
// show, the cursor's report and the key wait; the terminal itself is posix_terminal's. Built
// once, before the prompt; its end puts the terminal back as the run found it.
class PosixConsole : public Console {
 public:
  PosixConsole();
  ~PosixConsole() override;
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  bool input_is_console() const override { return input_is_console_; }
  bool output_is_console() const override { return output_is_console_; }
  std::size_t screen_width() override;
  CursorColumn ask_cursor_column() override;

  void write_output(std::string_view bytes) override;
  void bell() override;
  EditorScreen& screen() override { return screen_; }

  std::optional<std::uint8_t> read_input_byte() override;
  void begin_typing() override;
  void end_typing() override;
  Key read_key() override;
  void suspend() override;
  void discard_typed_keys() override;
  WaitEnd wait_for_any_key() override;

 private:
  // Typed bytes go to standard output where it is the terminal, else to the terminal of input.
  class TerminalScreen : public VtScreen {
   public:
    explicit TerminalScreen(PosixConsole& console) : console_(console) {}
    void take(std::string_view sequences) override;

   private:
    PosixConsole& console_;
  };

  // The terminal's bytes; while `recording`, each is kept too, as far as there is room.
  class KeyboardBytes : public TerminalBytes {
   public:
    TerminalByte next_byte(int timeout_ms) override;
    bool recording = false;
    std::array<unsigned char, 256> record{};
    std::size_t recorded = 0;
  };

  void write_screen(std::string_view bytes);
  void await_cursor_report();

  bool input_is_console_ = false;
  bool output_is_console_ = false;
  bool keyboard_ = false;  // keys come from a terminal whose settings the run holds
  bool output_failed_ = false;
  int screen_fd_ = -1;  // where typed bytes show when standard output is not the terminal
  bool owns_screen_fd_ = false;
  // The terminal was asked where its cursor stands and has not answered yet.
  bool report_due_ = false;
  std::chrono::steady_clock::time_point asked_at_{};
  TerminalScreen screen_{*this};
  KeyboardBytes bytes_;
  TerminalKeys keys_;
};

}  // namespace vespalun::host::posix
