#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/keys.h"

namespace vespalun::host {

// The end of a line, on standard output and on the keyboard's screen alike: CR LF.
inline constexpr std::string_view kLineEnd = "\r\n";

// The line editor's work on the screen, carried out by each host in its own way. Nothing shows
// until flush, and nothing at all where typed bytes show nowhere.
class EditorScreen {
 public:
  virtual ~EditorScreen() = default;
  // Bytes at the cursor, one column each.
  virtual void text(std::string_view bytes) = 0;
  // To the first column of the next row.
  virtual void line_end() = 0;
  virtual void up(std::size_t rows) = 0;
  // To a column of the cursor's row, counted from 0.
  virtual void to_column(std::size_t column) = 0;
  // Along the cursor's row, where the row's columns are not known.
  virtual void left(std::size_t columns) = 0;
  virtual void right(std::size_t columns) = 0;
  // Erases from the cursor to the end of the screen.
  virtual void clear_to_end() = 0;
  virtual void flush() = 0;
};

// The width of a screen that does not tell its own, and the key wait's pause, in which keys
// typed too early are dropped: the same on every host.
inline constexpr std::size_t kDefaultScreenWidth = 80;
inline constexpr int kKeyWaitPauseMilliseconds = 250;

// What a question for the column of the keyboard's screen cursor gave.
struct CursorColumn {
  enum State {
    cannot,  // the host cannot tell: a prompt that the run shows starts a row
    later,   // not asked now (keys are waiting, an answer is still due): ask again later
    asked,   // the answer comes as a key, Key::cursor_report
    known,   // column holds it, counted from 0
  };
  State state = cannot;
  std::size_t column = 0;
};

// How a key wait ended: on a key, or with the run continued in the foreground after a stop, the
// screen the shell's meanwhile (the caller shows its text again and waits anew).
enum class WaitEnd { key, resumed };

// Everything the run asks of the console: its facts, its writes, its keys.
class Console {
 public:
  virtual ~Console() = default;
  virtual bool input_is_console() const = 0;
  // Where standard output is the console, typed and taken bytes show there too (else on the
  // keyboard's screen, or nowhere).
  virtual bool output_is_console() const = 0;
  virtual std::size_t screen_width() = 0;
  // Asks where the keyboard's screen cursor stands: what was written before the prompt, or
  // another program (`vespalun | tee log`), may have put it anywhere on its row.
  virtual CursorColumn ask_cursor_column() { return {}; }

  // Failures of standard output are dropped: nothing could show them.
  virtual void write_output(std::string_view bytes) = 0;
  // The byte 0x07 on standard output, and on the keyboard's screen where that is elsewhere.
  virtual void bell() = 0;
  virtual EditorScreen& screen() = 0;

  // One byte of a redirected standard input, read alone; nothing once it runs out.
  virtual std::optional<std::uint8_t> read_input_byte() = 0;
  // The keyboard's mode for typing a line, and back.
  virtual void begin_typing() = 0;
  virtual void end_typing() = 0;
  // One whole key from the keyboard.
  virtual Key read_key() = 0;
  // Stops the run as the suspend key stops any program, the keyboard given back first; the next
  // key read after it may be `resumed`.
  virtual void suspend() = 0;
  virtual void discard_typed_keys() = 0;
  // The pause, the discarding of early keys and one key read whole, unseen; or the run
  // continued after a stop, on a console that stops.
  virtual WaitEnd wait_for_any_key() = 0;
};

}  // namespace vespalun::host
