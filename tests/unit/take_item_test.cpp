/*
 * Feeds one answer line at a time to take_item and compares the whole optional: an empty string is
 * an accepted, empty item, while nullopt is a refused line.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "conversion/name_prompt.h"

namespace vespalun {
namespace {

struct ItemCase {
  std::string line;
  std::optional<std::string> item;  // nothing: "Redo from start"
};

class TakeItem : public ::testing::TestWithParam<ItemCase> {};

TEST_P(TakeItem, TakesTheItemOrRefusesTheLine) {
  EXPECT_EQ(take_item(GetParam().line), GetParam().item) << "line [" << GetParam().line << "]";
}

// Without quotes, spaces around the item go and a comma refuses the line; a leading tab goes but a
// trailing one stays. Quotes keep spaces and commas, and the closing one may be missing.
INSTANTIATE_TEST_SUITE_P(
    Lines, TakeItem,
    ::testing::Values(ItemCase{"", ""}, ItemCase{"    ", ""}, ItemCase{"\"\"", ""},
                      ItemCase{"  game  ", "game"}, ItemCase{"\"  game  \"", "  game  "},
                      ItemCase{"\"game", "game"}, ItemCase{"\"a,b\"", "a,b"},
                      ItemCase{"ga\"me", "ga\"me"}, ItemCase{"\t game", "game"},
                      ItemCase{"game\t", "game\t"}, ItemCase{"\"game\"   ", "game"},
                      ItemCase{"game,1", std::nullopt}, ItemCase{"game,", std::nullopt},
                      ItemCase{",", std::nullopt}, ItemCase{"\"game\" 1", std::nullopt},
                      ItemCase{"\"game\"x", std::nullopt}, ItemCase{"GaMe.k7", "GaMe.k7"}));

}  // namespace
}  // namespace vespalun
