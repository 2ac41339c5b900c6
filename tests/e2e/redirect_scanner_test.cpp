// How the built binary finds the blocks of a tape image, seen in the disk image it writes.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/tape_model.h"

namespace vespalun::testing {
namespace {

using namespace std::string_literals;

constexpr std::size_t kReadSize = 64 * 1024;  // the scanner's reads; blocks may straddle them

// Converts tape in a fresh directory; the disk image, or why there is none.
std::string convert(const std::string& tape) {
  TempDir dir;
  dir.write("tape.k7", tape);
  const RunResult result = run_vespalun({.input = "tape\r", .directory = dir.path()});
  EXPECT_EQ(result.output, prompt() + "tape\r\n" + completion());
  EXPECT_EQ(result.exit_status, 0);
  return dir.exists("tape.dsk") ? dir.read("tape.dsk") : "(no disk image)";
}

struct ScanCase {
  std::string what;
  std::string tape;
  std::string image;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.what; }

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, CopiesThePayloadsOfTheDataBlocksFound) {
  EXPECT_EQ(reference_image(GetParam().tape), GetParam().image) << "the model disagrees";
  EXPECT_EQ(convert(GetParam().tape), GetParam().image);
}

const std::string kA = "\x01\x3C\x01\x01" "A\x00"s;  // marker, data block of "A", trailer
const std::string kZeros(256, '\0');

INSTANTIATE_TEST_SUITE_P(
    Tapes, Scan,
    ::testing::Values(
        ScanCase{"BlockAtTheStartTrailerLast", "\xFF\xFF\xFF\x01\x3C\x01\x03" "ABC\x99", "ABC"},
        ScanCase{"LongLeadIn", lead_in(6) + kA, "A"},
        ScanCase{"TwoLeadInBytesOnly", lead_in(2) + kA, ""},
        ScanCase{"ByteAfterBrokenMarkerConsumed", lead_in(3) + "\x01" + lead_in(3) + kA, ""},
        ScanCase{"ByteAfterBrokenMarkerConsumedOneMore", lead_in(3) + "\x01" + lead_in(4) + kA,
                 "A"},
        ScanCase{"BreakInsideTheLeadIn", "\xFF\xFF\x00"s + lead_in(3) + kA, "A"},
        ScanCase{"MarkerBytesSkippedBeforeTheLeadIn",
                 "\x00\x12\xFF\x7E\x01\x3C"s + lead_in(3) + kA, "A"},
        ScanCase{"BytesBetweenBlocksSkipped",
                 block(1, "A") + "\x00\x12\xFF\xFF\x00"s + block(1, "B"), "AB"},
        ScanCase{"TrailerFFIsNoLeadIn", block(1, "A", 0xFF) + lead_in(2) + kA, "A"},
        // Right after a block, with a whole block's room buffered: 01 FF FF FF, read as one
        // word, is no lead-in whatever the machine's byte order.
        ScanCase{"FirstMarkerByteBeforeALeadInAfterABlock",
                 block(0, "\0"s) + "\x01"s + lead_in(3) + "\x3C\x01\x01" "A\x00"s +
                     std::string(255, '\0'),
                 ""},
        ScanCase{"PayloadNeverScanned", block(1, lead_in(3) + kA) + block(1, "B"),
                 lead_in(3) + kA + "B"},
        ScanCase{"LengthByteZeroIs256", block(1, std::string(256, 'x')), std::string(256, 'x')},
        ScanCase{"OnlyTypeOneCopied",
                 block(0, "a") + block(255, "b") + block(2, "c") + block(1, "d") + block(0x81, "e"),
                 "d"},
        ScanCase{"EndInsideTheMarker", lead_in(3) + "\x01", ""},
        ScanCase{"EndInsideTheLeadIn", lead_in(4), ""},
        ScanCase{"EndAfterTheMarker", lead_in(3) + "\x01\x3C", ""},  // a type 0 block
        ScanCase{"EndAfterTheType", lead_in(3) + "\x01\x3C\x01", kZeros},
        ScanCase{"EndInsideThePayload", lead_in(3) + "\x01\x3C\x01\x04" "AB", "AB\0\0"s},
        ScanCase{"EndBeforeTheTrailer", lead_in(3) + "\x01\x3C\x01\x02" "AB", "AB"},
        ScanCase{"NoBlockAtAll", "hello, tape\r\n\x1A"s + lead_in(2), ""}),
    [](const auto& info) { return info.param.what; });

// Every byte of a pattern takes its turn at the edge between two reads of the scanner, with the
// tape going on after it or ending right after it.
TEST(ScanAcrossReads, FindsTheSameBlocksWhereverTheReadsEnd) {
  struct Pattern {
    std::string what;
    std::string bytes;
    std::vector<std::size_t> edges;  // which of its bytes comes first in the second read
  };
  const auto every = [](const std::string& bytes) {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i <= bytes.size(); ++i) all.push_back(i);
    return all;
  };
  std::string long_payload;
  for (int i = 0; i < 256; ++i) long_payload += static_cast<char>(255 - i);
  const std::string whole = block(1, "WXYZ", 0x77);
  const std::string long_lead_in = block(1, "Q", 0xFF, 7);
  const std::string broken = lead_in(3) + "\x01" + lead_in(3) + kA;
  const std::string near_miss = block(1, "T", 0xFF) + lead_in(2) + kA;
  const std::string long_block = block(1, long_payload, 0x5A);
  const std::vector<Pattern> patterns = {
      {"whole block", whole, every(whole)},
      {"long lead-in", long_lead_in, every(long_lead_in)},
      {"broken marker", broken, every(broken)},
      {"0xFF trailer", near_miss, every(near_miss)},
      {"256-byte payload", long_block, {0, 3, 4, 5, 6, 7, 8, 100, 262, 263, 264}},
  };
  const std::string after = block(1, "after");
  for (const Pattern& pattern : patterns) {
    for (const std::size_t edge : pattern.edges) {
      const std::string filler(kReadSize - edge, '\x00');
      for (const bool going_on : {true, false}) {
        const std::string tape = filler + pattern.bytes + (going_on ? after : "");
        const std::string expected = reference_image(tape);
        ASSERT_EQ(convert(tape), expected)
            << pattern.what << ", byte " << edge << " first in the second read, "
            << (going_on ? "a block after it" : "the end after it");
      }
    }
  }
}

// A tape of several reads' worth whose end cuts a block short, and the same tape a byte or a
// few bytes shorter, so that the cut falls on each field of a block.
TEST(ScanAcrossReads, EndOfTheTapeOnAReadEdge) {
  const std::string tail = lead_in(3) + "\x01\x3C\x01\x04" "ABCD\x11";
  for (std::size_t keep = 0; keep <= tail.size(); ++keep) {
    const std::string tape = std::string(2 * kReadSize - keep, '\x3C') + tail.substr(0, keep);
    ASSERT_EQ(convert(tape), reference_image(tape)) << keep << " bytes of the block kept";
  }
}

TEST(ScanLargeTape, AgreesWithTheModelOverSeveralMegabytes) {
  const std::string tape = random_tape(20240229, 6 * 1024 * 1024 + 77);
  const std::string expected = reference_image(tape);
  ASSERT_GT(expected.size(), 1'000'000u) << "the generator made too few data blocks";
  const std::string image = convert(tape);
  ASSERT_EQ(image.size(), expected.size());
  EXPECT_TRUE(image == expected) << "the disk image differs from the model";
}

}  // namespace
}  // namespace vespalun::testing
