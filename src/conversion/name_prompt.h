#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/console.h"

namespace vespalun {

inline constexpr std::string_view kPrompt = "Nom du fichier sans extension : ";

// Asks until a line can be taken and returns its item, not yet trimmed. Does not return on the
// break key or when a redirected standard input runs out.
std::string read_name(host::Console& console);

// The item of an accepted line, or nothing when the line cannot be taken.
std::optional<std::string> take_item(std::string_view line);

}  // namespace vespalun
