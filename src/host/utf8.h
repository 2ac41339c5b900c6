#pragma once

#include <cstddef>

namespace vespalun::host {

// The bytes of the UTF-8 character that `lead` starts, 2 to 4; 1 for a byte that starts none
// (ASCII, a continuation byte, the overlong C0 and C1, F5 and above).
constexpr std::size_t utf8_lead_length(unsigned char lead) {
  return lead >= 0xF0 && lead <= 0xF4 ? 4
         : lead >= 0xE0 && lead < 0xF0 ? 3
         : lead >= 0xC2 && lead < 0xE0 ? 2
                                       : 1;
}

constexpr bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace vespalun::host
