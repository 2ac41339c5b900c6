#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vespalun::host {

// A key of the line editor, as the keyboard or a redirected standard input gives it.
struct Key {
  enum Kind {
    typed,        // bytes holds the character: one byte, or one UTF-8 character
    enter,
    line_feed,    // ignored on a redirected standard input, Enter on the keyboard
    break_key,    // Ctrl+C or Ctrl+Break
    backspace,
    delete_key,
    left,
    right,
    home,
    end,
    insert,
    erase_line,
    erase_to_end,
    ignored,
    input_ended,  // the input ran out or can no longer be read
  };
  Kind kind = ignored;
  std::string bytes;
};

// The key that a lone control byte (below 0x20) stands for, on the keyboard and in a file alike.
Key::Kind control_key(std::uint8_t byte);

// Everything the program asks of the console and the process.
namespace console {

// Notes whether the standard streams are the console, sets the signals the run lives with and
// turns the terminal's signal keys off. Called once, before the prompt.
void begin_run();
bool input_is_console();
bool output_is_console();
// Whether typed or taken bytes are shown anywhere: the terminal of standard output or input.
bool has_screen();
bool screen_is_output();
int screen_width();

// Failures of standard output are dropped: nothing could show them.
void write_output(std::string_view bytes);
void write_screen(std::string_view bytes);

// One read(2) of one byte from a redirected standard input.
std::optional<std::uint8_t> read_input_byte();

// Non-canonical mode without echo, for typing a line.
void begin_typing();
void end_typing();
// One whole key from the keyboard (an escape sequence read to its end).
Key read_key();

void discard_typed_keys();
// The key wait's pause, the discarding of early keys and one key read whole, unseen.
void wait_for_any_key();

// Puts the terminal back as the run found it and ends the process.
[[noreturn]] void end_process(int status);

}  // namespace console
}  // namespace vespalun::host
