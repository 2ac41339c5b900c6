// The read position is a signed 32-bit count: a tape image of 2^31 - 1 bytes converts, one of
// 2^31 bytes fails with "Bad record number" at the read that would carry it to 2^31. Sparse
// files, so that the disk holds only the blocks.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/conditions.h"
#include "support/harness.h"
#include "support/locations.h"

namespace vespalun::testing {
namespace {

static_assert(sizeof(off_t) >= 8, "sizes of 2 GiB need large-file support");
constexpr off_t k2To31 = off_t{1} << 31;

struct Record {
  off_t size;
  std::string_view failing;  // empty: the conversion completes
  std::string image;
};

void PrintTo(const Record& c, std::ostream* out) { *out << c.size << " bytes"; }

class FailureRecordNumber : public ::testing::TestWithParam<Record> {};

// A block at the start, and one whose trailer byte is the file's last byte.
TEST_P(FailureRecordNumber, AtTheLastByteOfTheTape) {
  VESPALUN_HOST_BOUND("a sparse tape image of 2 GiB and Linux's own file-size answers");
  const Record& c = GetParam();
  TempDir dir;
  const std::string last = block(1, "END", 0x99);
  ASSERT_TRUE(
      make_sparse(dir.file("game.k7"), c.size,
                  {{0, block(1, "ABC")}, {c.size - static_cast<off_t>(last.size()), last}}));
  const RunResult result = run_vespalun(
      {.input = "game\r", .directory = dir.path(), .timeout = std::chrono::seconds(120)});
  const std::string typed = prompt() + "game\r\n";
  EXPECT_EQ(result.output, c.failing.empty() ? typed + completion()
                                             : typed + report_row("Bad record number", c.failing));
  EXPECT_EQ(result.exit_status, c.failing.empty() ? 0 : 1);
  EXPECT_EQ(dir.read("game.dsk"), c.image);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FailureRecordNumber,
                         ::testing::Values(Record{k2To31 - 1, {}, "ABCEND"},
                                           Record{k2To31, at::read_trailer, "ABC"}));

// The scan reads meet the limit too: 2^31 bytes with no block after the first.
TEST(FailureRecordNumberScan, InTheFirstScanState) {
  VESPALUN_HOST_BOUND("a sparse tape image of 2 GiB and Linux's own file-size answers");
  TempDir dir;
  ASSERT_TRUE(make_sparse(dir.file("game.k7"), k2To31, {{0, block(1, "ABC")}}));
  const RunResult result = run_vespalun(
      {.input = "game\r", .directory = dir.path(), .timeout = std::chrono::seconds(120)});
  EXPECT_EQ(result.output,
            prompt() + "game\r\n" + report_row("Bad record number", at::scan_first_lead_in));
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
}

}  // namespace
}  // namespace vespalun::testing
