#include <gtest/gtest.h>

#include "support/harness.h"

namespace vespalun::testing {
namespace {

TEST(Run, ConvertsOneDataBlockWithBothStreamsRedirected) {
  TempDir dir;
  dir.write("game.k7", block(1, "ABC", 0x99));
  const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
  EXPECT_EQ(result.output, prompt() + "game\r\n" + completion());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
}

}  // namespace
}  // namespace vespalun::testing
