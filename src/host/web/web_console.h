#pragma once

#include "host/console.h"
#include "host/terminal_keys.h"
#include "host/vt_screen.h"

namespace vespalun::host::web {

// The console of the page: a terminal in the page, fed with the bytes that a POSIX terminal gets
// and sending the bytes that such a terminal sends for each key. Standard input and output are
// both that terminal; a key read waits for the page (Asyncify), so the run reads as one
// straight procedure.
class WebConsole : public Console {
 public:
  WebConsole();

  bool input_is_console() const override { return true; }
  bool output_is_console() const override { return true; }
  std::size_t screen_width() override;

  void write_output(std::string_view bytes) override;
  void bell() override;
  EditorScreen& screen() override { return screen_; }

  // Never asked for: standard input is the terminal.
  std::optional<std::uint8_t> read_input_byte() override { return std::nullopt; }
  // The page's terminal has no line discipline to switch.
  void begin_typing() override {}
  void end_typing() override {}
  Key read_key() override;
  // A page has no job to stop: the suspend key is never read.
  void suspend() override {}
  void discard_typed_keys() override;
  WaitEnd wait_for_any_key() override;

 private:
  class PageScreen : public VtScreen {
   public:
    explicit PageScreen(WebConsole& console) : console_(console) {}
    void take(std::string_view sequences) override { console_.write_output(sequences); }

   private:
    WebConsole& console_;
  };

  // The bytes that the page's terminal sends for keys.
  class PageBytes : public TerminalBytes {
   public:
    TerminalByte next_byte(int timeout_ms) override;
  };

  PageScreen screen_{*this};
  PageBytes bytes_;
  TerminalKeys keys_;
};

}  // namespace vespalun::host::web
