// The program reads no locale, so the widths are its own: a table made from Unicode's data by
// tools/character_widths.py.
#include "conversion/character_width.h"

#include <algorithm>
#include <iterator>

namespace vespalun {
namespace {

struct WidthRange {
  char32_t first;
  char32_t last;
  int columns;
};

constexpr WidthRange kWidths[] = {
#include "conversion/character_widths.inc"
};

static_assert(std::is_sorted(std::begin(kWidths), std::end(kWidths),
                             [](const WidthRange& a, const WidthRange& b) { return a.last < b.first; }));

}  // namespace

int character_columns(char32_t code_point) {
  const auto* range =
      std::upper_bound(std::begin(kWidths), std::end(kWidths), code_point,
                       [](char32_t point, const WidthRange& r) { return point < r.first; });
  if (range == std::begin(kWidths)) return 1;
  --range;
  return code_point <= range->last ? range->columns : 1;
}

}  // namespace vespalun
