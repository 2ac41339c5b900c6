#pragma once

namespace vespalun {

// The columns a terminal draws a character in: 0 for a combining mark (it goes onto the
// character before it), 2 for an East Asian wide or fullwidth character, 1 for any other.
int character_columns(char32_t code_point);

}  // namespace vespalun
