#include "host/keys.h"

#include <iterator>
#include <utility>

namespace vespalun::host {
namespace {

// The one table of control bytes.
constexpr Key::Kind kControlKeys[0x20] = {
    Key::ignored,       // 0x00
    Key::home,          // 0x01 Ctrl+A
    Key::left,          // 0x02 Ctrl+B
    Key::break_key,     // 0x03 Ctrl+C
    Key::delete_key,    // 0x04 Ctrl+D
    Key::end,           // 0x05 Ctrl+E
    Key::right,         // 0x06 Ctrl+F
    Key::ignored,       // 0x07
    Key::backspace,     // 0x08 Ctrl+H
    Key::typed,         // 0x09 Tab
    Key::line_feed,     // 0x0A
    Key::erase_to_end,  // 0x0B Ctrl+K
    Key::ignored,       // 0x0C
    Key::enter,         // 0x0D
    Key::ignored,       // 0x0E
    Key::ignored,       // 0x0F
    Key::ignored,       // 0x10
    Key::ignored,       // 0x11
    Key::ignored,       // 0x12
    Key::ignored,       // 0x13
    Key::ignored,       // 0x14
    Key::erase_line,    // 0x15 Ctrl+U
    Key::ignored,       // 0x16
    Key::ignored,       // 0x17
    Key::ignored,       // 0x18
    Key::ignored,       // 0x19
    Key::ignored,       // 0x1A
    Key::erase_line,    // 0x1B Esc alone
    Key::break_key,     // 0x1C Ctrl+\, the Ctrl+Break of a terminal
    Key::ignored,       // 0x1D
    Key::ignored,       // 0x1E
    Key::ignored,       // 0x1F
};

struct Sequence {
  std::string_view body;
  Key::Kind kind;
};

// The terminal sequences of the editing keys; the one-byte ones come after ESC O as well.
constexpr Sequence kSequences[] = {
    {"D", Key::left},  {"C", Key::right}, {"H", Key::home}, {"F", Key::end},
    {"1~", Key::home}, {"7~", Key::home}, {"4~", Key::end}, {"8~", Key::end},
    {"3~", Key::delete_key},              {"2~", Key::insert},
};

}  // namespace

Key::Kind control_key(std::uint8_t byte) {
  return byte < std::size(kControlKeys) ? kControlKeys[byte] : Key::ignored;
}

Key character_key(std::string bytes) {
  const bool c1 = bytes.size() == 2 && static_cast<unsigned char>(bytes[0]) == 0xC2 &&
                  static_cast<unsigned char>(bytes[1]) <= 0x9F;
  return {c1 ? Key::ignored : Key::typed, std::move(bytes)};
}

Key key_of_input_byte(std::uint8_t byte) {
  const std::string bytes(1, static_cast<char>(byte));
  if (byte >= 0x20) return {Key::typed, bytes};
  return {control_key(byte), bytes};
}

Key::Kind terminal_byte_key(std::uint8_t byte) {
  if (byte == 0x0A) return Key::enter;
  if (byte == 0x7F) return Key::backspace;
  if (byte < 0x20) return control_key(byte);
  return Key::typed;
}

Key::Kind terminal_sequence_key(char introducer, std::string_view body) {
  for (const Sequence& sequence : kSequences) {
    if (body == sequence.body && (introducer == '[' || body.size() == 1)) return sequence.kind;
  }
  return Key::ignored;
}

}  // namespace vespalun::host
