// Keys from the terminal, standard output elsewhere: piped to a program that writes it to the
// same terminal (`vespalun | tee log`), the prompt stands where that program put it, and the
// editor draws from the column where the line really starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/pty.h"

namespace vespalun::testing {
namespace {

using Rows = std::vector<std::string>;

// With `then`, the shell goes on after a stop of the pipeline (job control on).
PtyOptions through_tee(const TempDir& dir, bool answers = true,
                       std::chrono::milliseconds delay = {}, const std::string& then = {}) {
  const std::string jobs = then.empty() ? "" : "set -m; ";
  return {.directory = dir.path(),
          .prefix = {"bash", "-c", jobs + "set -o pipefail; \"$0\" \"$@\" | tee out.txt" + then},
          .answers_cursor_reports = answers,
          .cursor_report_delay = delay};
}

struct Answer {
  bool comes;
  std::chrono::milliseconds after;
};

void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.comes ? std::to_string(answer.after.count()) + " ms" : "never");
}

// Typed in one burst, the keys are all taken; the terminal is asked once none waits, and an
// answer that takes a slow link's round trip still places the line. A terminal that never
// answers: the edits move along the row from where the cursor stands, and never erase the
// prompt that tee showed.
class ConsoleTeeAnswer : public ::testing::TestWithParam<Answer> {};

TEST_P(ConsoleTeeAnswer, EditsStayOnThePromptRow) {
  VESPALUN_HOST_BOUND("the terminal's report of its cursor: Wine's console draws on its own");
  TempDir dir;
  PtyRun run(through_tee(dir, GetParam().comes, GetParam().after));
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("gamXe\x1b[D\x1b[D\x1b[C\x7f");
  ASSERT_TRUE(run.wait_until([](const Screen& s) {
    return s.rows() == Rows{prompt() + "game"} && s.cursor_column() == 35;
  })) << ::testing::PrintToString(run.screen().rows()) << " cursor " << run.screen().cursor_column();
  run.type("\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.screen().rows(),
            (Rows{prompt() + "game", "game", "Fichier non trouve", ""}));
  EXPECT_EQ(dir.read("out.txt"), prompt() + "game\r\nFichier non trouve\r\n");
  EXPECT_EQ(run.cursor_reports(), 1);
  EXPECT_EQ(run.screen().unknown(), "");
}

INSTANTIATE_TEST_SUITE_P(After, ConsoleTeeAnswer,
                         ::testing::Values(Answer{true, 0ms}, Answer{true, 350ms},
                                           Answer{false, 0ms}),
                         [](const auto& info) {
                           return info.param.comes ? std::to_string(info.param.after.count()) + "ms"
                                                   : std::string("Never");
                         });

// A line longer than the row, edited at its start, is drawn again where it stands.
TEST(ConsoleTee, AWrappedLineRedrawsInPlace) {
  VESPALUN_HOST_BOUND("the terminal's report of its cursor: Wine's console draws on its own");
  TempDir dir;
  PtyRun run(through_tee(dir));
  ASSERT_TRUE(run.wait_for_prompt());
  std::string line;
  for (int i = 0; i < 60; ++i) line += static_cast<char>('a' + i % 26);
  run.type(line);
  ASSERT_TRUE(run.wait_until([&](const Screen& s) {
    return s.rows() == Rows{prompt() + line.substr(0, 48), line.substr(48)};
  })) << ::testing::PrintToString(run.screen().rows());
  run.type("\x01X\x1b[3~\x1b[3~");  // Home, X, two Deletes: one byte shorter
  const std::string edited = "X" + line.substr(2);
  ASSERT_TRUE(run.wait_until([&](const Screen& s) {
    return s.rows() == Rows{prompt() + edited.substr(0, 48), edited.substr(48)} &&
           s.cursor_row() == 0 && s.cursor_column() == 33;
  })) << ::testing::PrintToString(run.screen().rows()) << " cursor " << run.screen().cursor_row()
      << "," << run.screen().cursor_column();
  run.type("\x15\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0);
}

// A terminal that never answers: no key is lost, and the terminal is not asked again for the
// next line while the first answer is still due.
TEST(ConsoleTee, WithoutAnAnswerNoKeyIsLost) {
  VESPALUN_HOST_BOUND("the terminal's report of its cursor: Wine's console draws on its own");
  TempDir dir;
  PtyRun run(through_tee(dir, false));
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("a,b\r");
  ASSERT_TRUE(run.wait_for("Redo from start"));
  ASSERT_TRUE(run.wait_for_key_reading());
  run.type("game\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(dir.read("out.txt"), prompt() + "a,b\r\n\r\nRedo from start\r\n" + prompt() +
                                     "game\r\nFichier non trouve\r\n");
  EXPECT_EQ(run.cursor_reports(), 1);
}

// An answer that comes late, between keys, is taken whole: nothing of it enters the line.
TEST(ConsoleTee, ALateAnswerTypesNothing) {
  VESPALUN_HOST_BOUND("the terminal's report of its cursor: Wine's console draws on its own");
  TempDir dir;
  PtyRun run(through_tee(dir, true, 800ms));
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("ga");
  ASSERT_TRUE(run.wait_until([&](const Screen&) { return run.cursor_reports() == 1; }));
  run.wait_exit(1000ms);  // the answer goes out meanwhile
  run.type("me\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(dir.read("out.txt"), prompt() + "game\r\nFichier non trouve\r\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.k7", "out.txt"}));
}

// Stopped behind `| tee` and continued with fg: the prompt and the line again on the terminal,
// and standard output as it would have been.
TEST(ConsoleTee, AfterFgThePromptComesBack) {
  VESPALUN_HOST_BOUND("POSIX job control");
  TempDir dir;
  PtyRun run(through_tee(dir, true, {}, "; read -r line; fg"));
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("ga");
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.rows() == Rows{prompt() + "ga"}; }))
      << ::testing::PrintToString(run.screen().rows());
  run.type("\x1a");
  ASSERT_TRUE(run.wait_until([&](const Screen&) {
    return (run.settings_now().c_lflag & ICANON) != 0;
  }));
  const std::size_t before_fg = run.output().size();
  run.type("\n");
  ASSERT_TRUE(run.wait_until([&](const Screen& s) {
    return run.output().size() > before_fg && s.row(s.cursor_row()) == prompt() + "ga" &&
           s.cursor_column() == 34;
  })) << ::testing::PrintToString(run.screen().rows());
  run.type("\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(dir.read("out.txt"), prompt() + "ga\r\nFichier non trouve\r\n");
}

}  // namespace
}  // namespace vespalun::testing
