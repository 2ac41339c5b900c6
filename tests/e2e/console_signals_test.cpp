// Outside the typing of a line the break keys and the signals they would raise do nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/pty.h"

namespace vespalun::testing {
namespace {

TEST(ConsoleSignals, BreakKeysAndSignalsDuringALongConversionChangeNothing) {
  VESPALUN_HOST_BOUND("POSIX signals at a terminal");
  TempDir dir;
  std::string payload(256, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i);
  const std::string one = block(1, payload);
  constexpr std::size_t kBlocks = (48u << 20) / (256 + 8);  // 48 MiB of tape
  std::string tape;
  tape.reserve(kBlocks * one.size());
  for (std::size_t i = 0; i < kBlocks; ++i) tape += one;
  dir.write("long.k7", tape);
  tape.clear();

  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("long\r");
  ASSERT_TRUE(run.wait_until([&](const Screen&) { return dir.exists("long.dsk"); }));
  // Ctrl+S stops the terminal's output, so that the run cannot write its last messages and put
  // the terminal back before the last of these keys has come; Ctrl+Q lets it go on.
  run.type("\x13");
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    run.type("\x03\x1c");
    ::kill(run.pid(), SIGINT);
    ::kill(run.pid(), SIGQUIT);
    EXPECT_FALSE(run.wait_exit(20ms));
  }
  run.type("\x11");
  ASSERT_TRUE(run.wait_exit(60s));
  EXPECT_EQ(run.signal(), 0);
  EXPECT_EQ(run.exit_status(), 0);

  const std::vector<std::string> rows = run.screen().rows();
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0], prompt() + "long");
  EXPECT_EQ(rows[rows.size() - 3], "Conversion terminee");
  EXPECT_EQ(rows[rows.size() - 2], "Merci d'avoir utilise MIRABELL");
  EXPECT_EQ(rows.back(), "");
  const std::string disk = dir.read("long.dsk");
  ASSERT_EQ(disk.size(), kBlocks * payload.size());
  for (std::size_t at = 0; at < disk.size(); at += payload.size()) {
    ASSERT_EQ(disk.compare(at, payload.size(), payload), 0) << "at " << at;
  }
  // The keys were never read, and the terminal flushed nothing: they wait for the shell.
  std::string keys;
  for (int round = 0; round < kRounds; ++round) keys += "\x03\x1c";
  EXPECT_EQ(run.unread_input(), keys);
  expect_restored(run);
}

TEST(ConsoleSignals, SignalsAtThePromptChangeNothing) {
  VESPALUN_HOST_BOUND("POSIX signals at a terminal");
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("ga");
  ASSERT_TRUE(run.wait_for("ga"));
  ::kill(run.pid(), SIGINT);
  ::kill(run.pid(), SIGQUIT);
  run.type("me\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.signal(), 0);
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(run.screen().row(3), "Merci d'avoir utilise MIRABELL");
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
  expect_restored(run);
}

}  // namespace
}  // namespace vespalun::testing
