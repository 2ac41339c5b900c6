// The entry that a typed name picks among a directory's, as the POSIX host and the page's drive
// look it up.
#include "host/entry_pick.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vespalun::host {
namespace {

struct Pick {
  std::string name;
  std::vector<std::string> entries;  // in the directory's own order
  std::string picked;
};

// The name and the entries, bytes past ASCII as \xHH: each case a name of its own in ctest.
void PrintTo(const Pick& c, std::ostream* out) {
  const auto bytes = [out](const std::string& text) {
    for (const char ch : text) {
      const auto byte = static_cast<unsigned char>(ch);
      if (byte < 0x80) {
        *out << ch;
      } else {
        constexpr char kDigits[] = "0123456789ABCDEF";
        *out << "\\x" << kDigits[byte >> 4] << kDigits[byte & 0xF];
      }
    }
  };
  bytes(c.name);
  *out << " among";
  if (c.entries.empty()) *out << " none";
  for (const std::string& entry : c.entries) {
    *out << ' ';
    bytes(entry);
  }
}

class EntryPicks : public ::testing::TestWithParam<Pick> {};

TEST_P(EntryPicks, TheExactSpellingElseTheFirstInByteOrder) {
  const Pick& c = GetParam();
  EntryPick pick(c.name);
  for (const std::string& entry : c.entries) pick.offer(entry);
  EXPECT_EQ(pick.picked(), c.picked);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryPicks,
    ::testing::Values(
        Pick{"game.k7", {"GAME.K7", "game.k7", "Game.k7"}, "game.k7"},
        Pick{"game.k7", {"game.k7", "GAME.K7"}, "game.k7"},
        Pick{"game.k7", {"Game.k7", "GAME.K7", "gAme.k7"}, "GAME.K7"},
        Pick{"GAME.K7", {"other.k7", "game.k77", "game.k"}, "GAME.K7"},
        Pick{"game.k7", {}, "game.k7"},
        // Only a-z: other bytes, UTF-8's included, are matched as they are.
        Pick{"\xC3\xA9t\xC3\xA9.k7", {"\xC3\x89T\xC3\x89.K7", "\xC3\xA9T\xC3\xA9.K7"},
             "\xC3\xA9T\xC3\xA9.K7"},
        Pick{"[a].k7", {"{A}.k7", "[A].K7"}, "[A].K7"}));

}  // namespace
}  // namespace vespalun::host
