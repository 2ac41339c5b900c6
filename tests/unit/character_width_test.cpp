// The width table against Unicode's data as Debian's unicode-data package installs it: every
// code point, by the rule the table was made by.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/character_width.h"

namespace vespalun {
namespace {

constexpr char32_t kCodePoints = 0x110000;
const std::string kUnicode = "/usr/share/unicode/";

// "0300..036F;Mn..." -> the first and last code points of the field before the semicolon.
std::pair<char32_t, char32_t> range_of(const std::string& field) {
  const std::size_t dots = field.find("..");
  const auto first = static_cast<char32_t>(std::stoul(field.substr(0, dots), nullptr, 16));
  if (dots == std::string::npos) return {first, first};
  return {first, static_cast<char32_t>(std::stoul(field.substr(dots + 2), nullptr, 16))};
}

std::vector<int> widths_from_unicode(std::ifstream& east_asian, std::ifstream& data) {
  std::vector<int> width(kCodePoints, 1);
  // Unassigned code points that default to wide.
  for (const auto& [first, last] : {std::pair<char32_t, char32_t>{0x3400, 0x4DBF},
                                   {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x2FFFD},
                                   {0x30000, 0x3FFFD}}) {
    for (char32_t p = first; p <= last; ++p) width[p] = 2;
  }
  for (std::string line; std::getline(east_asian, line);) {
    line = line.substr(0, line.find('#'));
    const std::size_t semicolon = line.find(';');
    if (semicolon == std::string::npos) continue;
    const auto [first, last] = range_of(line.substr(0, semicolon));
    std::istringstream value(line.substr(semicolon + 1));
    std::string property;
    value >> property;
    for (char32_t p = first; p <= last; ++p) width[p] = property == "W" || property == "F" ? 2 : 1;
  }
  char32_t range_first = 0;
  for (std::string line; std::getline(data, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
    const auto point = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
    if (fields[1].ends_with(", First>")) {
      range_first = point;
      continue;
    }
    const char32_t first = fields[1].ends_with(", Last>") ? range_first : point;
    const std::string& category = fields[2];
    if ((category == "Mn" || category == "Me" || category == "Cf") && point != 0xAD) {
      for (char32_t p = first; p <= point; ++p) width[p] = 0;
    }
  }
  for (char32_t p = 0x1160; p <= 0x11FF; ++p) width[p] = 0;  // Hangul vowels and finals
  for (char32_t p = 0xD7B0; p <= 0xD7FF; ++p) width[p] = 0;
  return width;
}

TEST(CharacterWidth, EveryCodePointAsUnicodesDataGivesIt) {
  std::ifstream east_asian(kUnicode + "EastAsianWidth.txt");
  std::ifstream data(kUnicode + "UnicodeData.txt");
  if (!east_asian || !data) GTEST_SKIP() << "Unicode's data is not installed (unicode-data)";
  const std::vector<int> expected = widths_from_unicode(east_asian, data);
  int wrong = 0;
  for (char32_t p = 0; p < kCodePoints; ++p) {
    if (character_columns(p) != expected[p] && ++wrong <= 20) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(p) << ": "
                    << character_columns(p) << " columns, Unicode's data gives " << expected[p];
    }
  }
  EXPECT_EQ(wrong, 0);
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
