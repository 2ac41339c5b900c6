// take_item against the steps of taking an item from a typed line, followed one by one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/name_prompt.h"

namespace {

// Nothing when the line cannot be taken ("Redo from start").
std::optional<std::string> reference_item(std::string_view line) {
  std::size_t at = 0;
  // Blanks at the start; tab and line feed are skipped there too.
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\n')) ++at;
  std::string item;
  if (at < line.size() && line[at] == '"') {
    // Up to the next double quote, or the end of the line.
    for (++at; at < line.size() && line[at] != '"'; ++at) item += line[at];
    if (at == line.size()) return item;
    // Only blanks may follow the closing quote.
    for (++at; at < line.size(); ++at) {
      if (line[at] != ' ') return std::nullopt;
    }
    return item;
  }
  // Up to the first comma or the end of the line, less the blanks at its end.
  for (; at < line.size() && line[at] != ','; ++at) item += line[at];
  if (at < line.size()) return std::nullopt;
  while (!item.empty() && item.back() == ' ') item.pop_back();
  return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> taken = vespalun::take_item(line);
  const std::optional<std::string> expected = reference_item(line);
  if (taken != expected) {
    std::fprintf(stderr, "take_item: %s, the steps: %s\n",
                 taken ? ("[" + *taken + "]").c_str() : "refused",
                 expected ? ("[" + *expected + "]").c_str() : "refused");
    std::abort();
  }
  return 0;
}
