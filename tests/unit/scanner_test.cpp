// next_block and for_each_block over a tape image in memory, at buffer sizes on both sides of a
// whole block and with each kind of search loops: every field of every block (which the disk
// image cannot show), the end that stays the end, and the step of every read, each made to fail
// in turn.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "conversion/block_scanner.h"
#include "host/memory/memory_host.h"
#include "support/tape_bytes.h"
#include "support/scan_reads.h"
#include "support/tape_model.h"

namespace vespalun {
namespace {

using namespace std::string_literals;
using host::memory::Fault;
using host::memory::Operation;
using testing::ModelBlock;
using testing::block;
using testing::lead_in;

// A block takes up to 259 bytes after its marker: buffers around that, and the usual one.
constexpr std::size_t kBufferSizes[] = {1, 2, 7, 258, 259, 260, 64 * 1024};

struct Scan {
  std::vector<ModelBlock> blocks;
  std::optional<FatalError> failure;
};

enum class Way { next_block, for_each_block };

Scan scan_one_way(const std::string& tape, std::size_t buffer_size, std::optional<Fault> fault,
                  Way way, SearchLoops loops) {
  host::memory::MemoryFileSystem files;
  files.add_file("/t.k7", tape);
  if (fault) files.fail("/t.k7", *fault);
  std::unique_ptr<host::File> file;
  EXPECT_EQ(files.open("/t.k7", host::Access::read_only, host::Hold::shared, file),
            host::Answer::done);
  BlockScanner scanner(buffer_size, loops);
  scanner.take_tape_image(std::move(file));
  Scan result;
  const auto take = [&](const TapeBlock& found) {
    EXPECT_GE(found.length, 1);
    EXPECT_LE(found.length, 256);
    const auto* payload = reinterpret_cast<const char*>(found.payload);
    result.blocks.push_back({found.type, std::string(payload, found.length), found.trailer});
  };
  try {
    EXPECT_EQ(scanner.tape_length(), tape.size());
    if (way == Way::next_block) {
      while (const TapeBlock* found = scanner.next_block()) take(*found);
    } else {
      scanner.for_each_block(take);
    }
    EXPECT_EQ(scanner.next_block(), nullptr) << "the end comes again";
  } catch (const FatalError& failure) {
    result.failure = failure;
  }
  scanner.close_tape_image(Step::close_at_completion);
  return result;
}

// The blocks, by next_block one call after another; for_each_block gives the same, and so does
// each kind of search loops.
Scan scan(const std::string& tape, std::size_t buffer_size, std::optional<Fault> fault = {}) {
  const Scan called = scan_one_way(tape, buffer_size, fault, Way::next_block, SearchLoops::plain);
  for (const SearchLoops loops : kBuiltLoops) {
    if (!runs_here(loops)) continue;
    for (const Way way : {Way::next_block, Way::for_each_block}) {
      if (loops == SearchLoops::plain && way == Way::next_block) continue;
      const Scan other = scan_one_way(tape, buffer_size, fault, way, loops);
      const std::string what =
          std::string(way == Way::next_block ? "next_block" : "for_each_block") +
          ", " + name_of(loops) + " loops, buffer " +
          std::to_string(buffer_size);
      EXPECT_EQ(other.blocks, called.blocks) << what;
      EXPECT_EQ(other.failure.has_value(), called.failure.has_value()) << what;
      if (other.failure && called.failure) {
        EXPECT_EQ(other.failure->number, called.failure->number) << what;
        EXPECT_EQ(other.failure->where, called.failure->where) << what;
      }
    }
  }
  return called;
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
  for (const std::size_t size : kBufferSizes) {
    const Scan result = scan(GetParam().tape, size);
    EXPECT_FALSE(result.failure.has_value());
    EXPECT_EQ(result.blocks, GetParam().blocks) << "buffer of " << size;
  }
}

const std::string kZeros(256, '\0');

const BlocksCase kCases[] = {
    {"AtTheStart", "\xFF\xFF\xFF\x01\x3C\x01\x03" "ABC\x99", {{1, "ABC", 0x99}}},
    {"LongLeadIn", lead_in(6) + "\x01\x3C\x02\x01\x55\x00"s, {{2, "U", 0x00}}},
    {"TypesZeroAndFF", block(0, "a", 0x10) + block(255, "b", 0xFF),
     {{0, "a", 0x10}, {255, "b", 0xFF}}},
    {"LengthZero", block(7, std::string(256, 'L'), 0x3C), {{7, std::string(256, 'L'), 0x3C}}},
    {"NoHeader", lead_in(3) + "\x01\x3C", {{0, kZeros, 0}}},
    {"NoLengthByte", lead_in(3) + "\x01\x3C\x01", {{1, kZeros, 0}}},
    {"CutPayload", lead_in(3) + "\x01\x3C\x01\x04" "AB", {{1, "AB\0\0"s, 0}}},
    {"NoTrailer", lead_in(3) + "\x01\x3C\x09\x02" "AB", {{9, "AB", 0}}},
    {"Empty", "", {}},
    {"NoBlock", "\x01\x3C\xFF\xFF\x01\x3C"s + lead_in(3) + "\x01", {}},
    {"BrokenMarkerTakesItsFF", lead_in(3) + "\x01"s + lead_in(3) + "\x01\x3C\x01\x01\x41\x00"s, {}},
    {"BrokenMarkerThenFour", lead_in(3) + "\x01"s + lead_in(4) + "\x01\x3C\x01\x01\x41\x00"s,
     {{1, "A", 0}}},
    {"PayloadHoldsAMarker", block(1, lead_in(3) + "\x01\x3C", 0x11) + block(1, "z"),
     {{1, lead_in(3) + "\x01\x3C", 0x11}, {1, "z", 0}}},
};

INSTANTIATE_TEST_SUITE_P(Tapes, NextBlock, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.what; });

// Random tapes a few buffers long: the scanner gives what the model gives, field by field.
TEST(NextBlockRandom, AgreesWithTheModelAtEveryBufferSize) {
  for (const std::size_t size : kBufferSizes) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      const std::string tape = testing::random_tape(seed, 3 * 64 * 1024 + seed * 37);
      const std::vector<ModelBlock> expected = testing::reference_blocks(tape);
      ASSERT_GT(expected.size(), 100u);
      ASSERT_TRUE(scan(tape, size).blocks == expected) << "seed " << seed << ", buffer " << size;
    }
  }
}

// The hardest contents of the scanner's bulk search, repeated, each followed by a block: the
// scanner gives what the model gives at every buffer size, and the block after them.
TEST(NextBlockRandom, AgreesWithTheModelOnRepeatedFragments) {
  const std::string units[] = {
      "\xFF\x00"s,          "\xFF\xFF\x00"s,     "\xFF\xFF\xFF\x01\x00"s, "\xFF\xFF\xFF\x01"s,
      "\xFF\xFF\xFF\x01\xFF\xFF\xFF\x01\x3C"s, lead_in(3) + "\x01\x3C\x01\x01" "A\x00"s,
      "\xFF\xFF\xFF\xFF\x01\x3C\x01\x01" "B\xFF"s, "\x01\x3C\xFF"s};
  for (const std::string& unit : units) {
    for (const std::size_t repeats : {1u, 2u, 3u, 5u, 17u, 600u}) {
      std::string tape;
      for (std::size_t i = 0; i < repeats; ++i) tape += unit;
      for (const std::string& end : {std::string(), block(1, "end"), "\x00"s + block(1, "end")}) {
        const std::vector<ModelBlock> expected = testing::reference_blocks(tape + end);
        for (const std::size_t size : kBufferSizes) {
          ASSERT_EQ(scan(tape + end, size).blocks, expected)
              << ::testing::PrintToString(unit) << " x" << repeats << ", buffer " << size;
        }
      }
    }
  }
}

// Runs of FF FF FF 01 of every length, broken and ended at random, across the 64-byte windows
// of the bulk search: whether each FF FF FF 01 3C ends a block depends on the whole run before it.
TEST(NextBlockRandom, AgreesWithTheModelOnRunsOfMarkerBytes) {
  const std::string pieces[] = {"\xFF\xFF\xFF\x01"s, "\xFF\xFF\xFF\x01"s, "\xFF\xFF\xFF\x01"s,
                                "\xFF"s,             "\x01"s,             "\x3C"s,
                                "\x00"s,             "\x01\x3C\x01\x01" "A\x00"s};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    std::string tape;
    while (tape.size() < 4000) tape += pieces[random() % std::size(pieces)];
    const std::vector<ModelBlock> expected = testing::reference_blocks(tape);
    for (const std::size_t size : kBufferSizes) {
      ASSERT_EQ(scan(tape, size).blocks, expected) << "seed " << seed << ", buffer " << size;
    }
  }
}

// Each read of the tape fails in turn, the one after the end included: the failure names the step
// that asked for it, and the blocks returned before it are exactly those complete before that
// read. A failure due after the last read never comes.
TEST(NextBlockFailures, EveryReadFailsAtItsOwnStep) {
  std::vector<std::string> tapes;
  for (const BlocksCase& c : kCases) tapes.push_back(c.tape);
  tapes.push_back(testing::random_tape(7, 1500));
  for (const std::string& tape : tapes) {
    const std::vector<ModelBlock> blocks = testing::reference_blocks(tape);
    for (const std::size_t size : kBufferSizes) {
      const testing::ScanReads reads(tape, size);
      for (std::size_t read = 1; read <= reads.count() + 1; ++read) {
        const Scan result = scan(tape, size,
                                 Fault{Operation::read, static_cast<int>(read),
                                       host::Answer::device_failure});
        const std::string where = "read " + std::to_string(read) + ", buffer " +
                                  std::to_string(size) + ", tape of " + std::to_string(tape.size());
        if (read > reads.count()) {
          EXPECT_FALSE(result.failure.has_value()) << where;
          EXPECT_EQ(result.blocks, blocks) << where;
          continue;
        }
        const testing::FailedRead expected = reads.failing(read);
        ASSERT_TRUE(result.failure.has_value()) << where;
        EXPECT_EQ(result.failure->number, error::device_io_error) << where;
        EXPECT_EQ(result.failure->where, expected.where) << where;
        const auto complete = static_cast<long>(expected.complete);
        ASSERT_EQ(result.blocks, std::vector<ModelBlock>(blocks.begin(), blocks.begin() + complete))
            << where;
      }
    }
  }
}

}  // namespace
}  // namespace vespalun
