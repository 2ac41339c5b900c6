// next_block on real tape images: every field of every block, which the disk image cannot show
// (the type, the trailer, blocks of other types), and the end that stays the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "conversion/block_scanner.h"
#include "support/harness.h"
#include "support/tape_model.h"

namespace vespalun {
namespace {

using namespace std::string_literals;
using testing::ModelBlock;
using testing::block;
using testing::lead_in;

// A report ends the process with status 0, which would pass for success.
bool scanning = false;
void fail_if_scanning() {
  if (!scanning) return;
  std::fputs("the scanner reported a failure and ended the process\n", stderr);
  std::_Exit(1);
}

std::vector<ModelBlock> scan(const std::string& tape) {
  [[maybe_unused]] static const bool guarded = std::atexit(fail_if_scanning) == 0;
  testing::TempDir dir;
  dir.write("t.k7", tape);
  scanning = true;
  open_tape_image("C:" + dir.file("t.k7"));
  EXPECT_EQ(tape_length(), tape.size());
  std::vector<ModelBlock> blocks;
  while (const std::optional<TapeBlock> found = next_block()) {
    EXPECT_GE(found->length, 1);
    EXPECT_LE(found->length, 256);
    const auto* payload = reinterpret_cast<const char*>(found->payload.data());
    blocks.push_back({found->type, std::string(payload, found->length), found->trailer});
  }
  EXPECT_FALSE(next_block().has_value()) << "the end of the tape image comes again";
  close_tape_image(Step::close_at_completion);
  scanning = false;
  return blocks;
}

struct BlocksCase {
  std::string what;
  std::string tape;
  std::vector<ModelBlock> blocks;
};

void PrintTo(const BlocksCase& c, std::ostream* out) { *out << c.what; }

class NextBlock : public ::testing::TestWithParam<BlocksCase> {};

TEST_P(NextBlock, GivesEachBlockWithAllItsFields) {
  EXPECT_EQ(testing::reference_blocks(GetParam().tape), GetParam().blocks) << "the model disagrees";
  EXPECT_EQ(scan(GetParam().tape), GetParam().blocks);
}

const std::string kZeros(256, '\0');

INSTANTIATE_TEST_SUITE_P(
    Tapes, NextBlock,
    ::testing::Values(
        BlocksCase{"AtTheStart", "\xFF\xFF\xFF\x01\x3C\x01\x03" "ABC\x99", {{1, "ABC", 0x99}}},
        BlocksCase{"LongLeadIn", lead_in(6) + "\x01\x3C\x02\x01\x55\x00"s, {{2, "U", 0x00}}},
        BlocksCase{"TypesZeroAndFF", block(0, "a", 0x10) + block(255, "b", 0xFF),
                   {{0, "a", 0x10}, {255, "b", 0xFF}}},
        BlocksCase{"LengthZero", block(7, std::string(256, 'L'), 0x3C),
                   {{7, std::string(256, 'L'), 0x3C}}},
        BlocksCase{"NoHeader", lead_in(3) + "\x01\x3C", {{0, kZeros, 0}}},
        BlocksCase{"NoLengthByte", lead_in(3) + "\x01\x3C\x01", {{1, kZeros, 0}}},
        BlocksCase{"CutPayload", lead_in(3) + "\x01\x3C\x01\x04" "AB", {{1, "AB\0\0"s, 0}}},
        BlocksCase{"NoTrailer", lead_in(3) + "\x01\x3C\x09\x02" "AB", {{9, "AB", 0}}},
        BlocksCase{"Empty", "", {}},
        BlocksCase{"NoBlock", "\x01\x3C\xFF\xFF\x01\x3C"s + lead_in(3) + "\x01", {}}),
    [](const auto& info) { return info.param.what; });

// Random tapes a few reads long: the scanner gives what the model gives, field by field.
TEST(NextBlockRandom, AgreesWithTheModel) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const std::string tape = testing::random_tape(seed, 64 * 1024 * (1 + seed % 3) + seed * 37);
    const std::vector<ModelBlock> expected = testing::reference_blocks(tape);
    ASSERT_GT(expected.size(), 100u);
    ASSERT_TRUE(scan(tape) == expected) << "seed " << seed;
  }
}

}  // namespace
}  // namespace vespalun
