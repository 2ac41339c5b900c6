// The width table against what tools/character_widths.py makes of Unicode's data as Debian's
// unicode-data package installs it (made by the build, VESPALUN_CHARACTER_WIDTHS): every code
// point.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "conversion/character_width.h"

namespace vespalun {
namespace {

constexpr char32_t kCodePoints = 0x110000;

// The script's rows "{0x00300, 0x0036F, 0}," as the columns of every code point.
std::vector<int> widths_from_script(std::ifstream& rows) {
  std::vector<int> width(kCodePoints, 1);
  for (std::string line; std::getline(rows, line);) {
    if (!line.starts_with("{")) continue;
    std::size_t end = 0;
    const auto first = static_cast<char32_t>(std::stoul(line.substr(1), &end, 16));
    line = line.substr(1 + end + 2);
    const auto last = static_cast<char32_t>(std::stoul(line, &end, 16));
    const int columns = std::stoi(line.substr(end + 2));
    for (char32_t p = first; p <= last; ++p) width[p] = columns;
  }
  return width;
}

TEST(CharacterWidth, EveryCodePointAsUnicodesDataGivesIt) {
#ifndef VESPALUN_CHARACTER_WIDTHS
  GTEST_SKIP() << "Unicode's data is not installed (unicode-data), or python3 is missing";
#else
  std::ifstream rows(VESPALUN_CHARACTER_WIDTHS);
  ASSERT_TRUE(rows) << VESPALUN_CHARACTER_WIDTHS;
  const std::vector<int> expected = widths_from_script(rows);
  int wrong = 0;
  for (char32_t p = 0; p < kCodePoints; ++p) {
    if (character_columns(p) != expected[p] && ++wrong <= 20) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(p) << ": "
                    << character_columns(p) << " columns, Unicode's data gives " << expected[p];
    }
  }
  EXPECT_EQ(wrong, 0);
#endif
}

// A few that a reader knows, whatever the data's version.
TEST(CharacterWidth, KnownCharacters) {
  EXPECT_EQ(character_columns(U'a'), 1);
  EXPECT_EQ(character_columns(U'\u00e9'), 1);
  EXPECT_EQ(character_columns(U'\u00ad'), 1);    // soft hyphen, shown
  EXPECT_EQ(character_columns(U'\u0301'), 0);    // combining acute accent
  EXPECT_EQ(character_columns(U'\u200b'), 0);    // zero width space
  EXPECT_EQ(character_columns(U'\u1161'), 0);    // Hangul vowel, joins its syllable
  EXPECT_EQ(character_columns(U'\u65e5'), 2);    // CJK ideograph
  EXPECT_EQ(character_columns(U'\uac00'), 2);    // Hangul syllable
  EXPECT_EQ(character_columns(U'\uff21'), 2);    // fullwidth A
  EXPECT_EQ(character_columns(U'\uff71'), 1);    // halfwidth katakana
  EXPECT_EQ(character_columns(U'\U0001f600'), 2);  // emoji
  EXPECT_EQ(character_columns(U'\U0002fffd'), 2);  // plane 2, unassigned
  EXPECT_EQ(character_columns(U'\U0010ffff'), 1);
}

}  // namespace
}  // namespace vespalun
