#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vespalun::host {

// A key of the line editor, as the keyboard or a redirected standard input gives it.
struct Key {
  enum Kind {
    typed,        // bytes holds the character: one byte, or one UTF-8 character
    enter,
    line_feed,    // ignored on a redirected standard input
    break_key,    // Ctrl+C or Ctrl+Break
    suspend,      // the terminal's suspend key, Ctrl+Z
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
    resized,      // the screen's width changed under the line
    resumed,      // the run goes on after a stop; the shell has written on the screen
    input_ended,  // the input ran out or can no longer be read
    cursor_report,  // the terminal's answer to where its cursor stands: column holds it
  };
  Kind kind = ignored;
  std::string bytes;
  std::size_t column = 0;  // counted from 0
};

// The key that a lone control byte (below 0x20) stands for, on every keyboard and in a file.
Key::Kind control_key(std::uint8_t byte);

// The key of a character typed at a keyboard, one or more UTF-8 bytes: it types them, but a C1
// control (U+0080 to U+009F) types nothing, as a C0 control types nothing of itself.
Key character_key(std::string bytes);

// A byte of a redirected standard input: the key that gives it.
Key key_of_input_byte(std::uint8_t byte);

// A byte that starts no sequence on a terminal keyboard: Enter as LF, Backspace as DEL too.
Key::Kind terminal_byte_key(std::uint8_t byte);

// The bytes of a terminal's escape sequence after ESC and its introducer: a final byte ends it,
// inner bytes (parameters and intermediates) come before it.
constexpr bool is_sequence_final(int byte) { return byte >= 0x40 && byte <= 0x7E; }
constexpr bool is_sequence_inner(int byte) { return byte >= 0x20 && byte <= 0x3F; }

// The key of a terminal's escape sequence, ESC then introducer ('[' or 'O') then body up to
// its final byte; ignored for every sequence the editor has no use for.
Key::Kind terminal_sequence_key(char introducer, std::string_view body);

}  // namespace vespalun::host
