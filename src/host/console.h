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
  // Erases from the cursor to the end of the screen.
  virtual void clear_to_end() = 0;
  virtual void flush() = 0;
};

// How a key wait ended: on a key, or with the run continued in the foreground after a stop, the
// screen the shell's meanwhile (the caller shows its text again and waits anew).
enum class WaitEnd { key, resumed };

// Everything the run asks of the console: its facts, its writes, its keys.
class Console {
 public:
  virtual ~Console() = default;
  virtual bool input_is_console() const = 0;
  virtual bool output_is_console() const = 0;
  // Whether typed or taken bytes are shown on standard output (else on the keyboard's screen,
  // or nowhere).
  virtual bool screen_is_output() const = 0;
  virtual std::size_t screen_width() = 0;
  // The column of the keyboard's screen cursor, counted from 0, where the host can learn it;
  // asked where typed bytes show elsewhere than standard output, which another program may
  // have put anywhere on the screen (`vespalun | tee log`).
  virtual std::optional<std::size_t> cursor_column() { return std::nullopt; }

  // Failures of standard output are dropped: nothing could show them.
  virtual void write_output(std::string_view bytes) = 0;
  // The byte 0x07 on standard output.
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
