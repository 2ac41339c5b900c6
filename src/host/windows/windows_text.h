#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vespalun::host::windows {

// UTF-8 bytes as UTF-16, or nothing where they are not UTF-8.
std::optional<std::wstring> wide_of(std::string_view bytes);
// UTF-16 as UTF-8, or nothing where it holds a lone surrogate.
std::optional<std::string> utf8_of(std::wstring_view text);

}  // namespace vespalun::host::windows
