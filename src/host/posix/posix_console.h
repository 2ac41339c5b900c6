#pragma once

#include <termios.h>

#include <array>

#include "host/console.h"
#include "host/vt_screen.h"

namespace vespalun::host::posix {

// The console of a POSIX process: standard input and output, and the terminal where either is
// one. Built once, before the prompt; its end puts the terminal back as the run found it.
class PosixConsole : public Console {
 public:
  PosixConsole();
  ~PosixConsole() override;
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  bool input_is_console() const override { return input_is_console_; }
  bool output_is_console() const override { return output_is_console_; }
  bool screen_is_output() const override { return output_is_console_; }
  std::size_t screen_width() override;
  std::optional<std::size_t> cursor_column() override;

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

  // What one wait for a byte of the keyboard gave.
  struct KeyByte {
    enum Kind {
      byte,        // value holds it
      none,        // none came within the time given
      input_over,  // the terminal is gone, or cannot be read any more
      resumed,     // continued after a stop, in the foreground
      resized,     // the window's size changed
    };
    Kind kind;
    unsigned char value = 0;
  };

  void write_screen(std::string_view bytes);
  KeyByte next_key_byte(int timeout_ms);
  KeyByte read_key_byte(int timeout_ms);
  void push_back(unsigned char byte);
  bool is_terminal_key(unsigned char byte, cc_t index) const;
  std::string sequence_body();
  Key escape_sequence();
  Key character(unsigned char lead);

  bool input_is_console_ = false;
  bool output_is_console_ = false;
  bool output_failed_ = false;
  int screen_fd_ = -1;  // where typed bytes show when standard output is not the terminal
  bool owns_screen_fd_ = false;
  bool cursor_reports_ = true;  // whether the terminal answered, or was never asked
  // Bytes read ahead of their key (the one after an unfinished sequence, keys typed while the
  // cursor's report was awaited), taken before the terminal's; never grown while keys come.
  std::array<unsigned char, 256> pushed_back_{};
  std::size_t pushed_start_ = 0;
  std::size_t pushed_count_ = 0;
  TerminalScreen screen_{*this};
};

}  // namespace vespalun::host::posix
