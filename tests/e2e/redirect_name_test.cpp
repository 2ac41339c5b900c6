// The name read from a redirected standard input, one byte per key, with standard output
// redirected too: every byte written, every file left behind, the exit status.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/harness.h"
#include "support/locations.h"

namespace vespalun::testing {
namespace {

using namespace std::string_literals;
using Files = std::vector<std::string>;

// For strace's -E: a sanitized build's leak checker cannot work under ptrace, and would fail
// the run.
const std::string kNoLeakCheck = "-EASAN_OPTIONS=detect_leaks=0";
const std::string kRedo = "\r\nRedo from start\r\n";

// A line taken, then a tape image that did not exist: it is created, and the run stops there.
std::string not_found_after(const std::string& line) {
  return prompt() + line + "\r\nFichier non trouve\r\n";
}

RunResult run_in(const TempDir& dir, const std::string& input, bool from_file) {
  return run_vespalun({.input = input, .input_from_file = from_file, .directory = dir.path()});
}

std::string stdin_kind(bool from_file) { return from_file ? "File" : "Pipe"; }

// The created, empty tape image shows which name the run took.
struct NameCase {
  std::string what;
  std::string input;
  std::string line;       // the accepted line, as standard output receives it
  std::string tape_name;  // the file that the name gave
  std::string bells{};    // one 0x07 for each refused byte, written as it was refused
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.input); }

class NameTaken : public ::testing::TestWithParam<std::tuple<NameCase, bool>> {};

TEST_P(NameTaken, WritesTheLineOnceAndOpensTheTapeImageOfItsName) {
  const auto& [c, from_file] = GetParam();
  // Names whose bytes are not UTF-8, which Windows refuses as a bad file name.
  if (c.what == "HighBytesAreKeysOfTheirOwn" || c.what == "OnlyBlanksTrimmed" ||
      c.what == "PartOfAByteOrderMarkTyped") {
    VESPALUN_HOST_BOUND("a name that is not UTF-8");
  }
  TempDir dir;
  const RunResult result = run_in(dir, c.input, from_file);
  EXPECT_EQ(result.output, prompt() + c.bells + c.line + "\r\nFichier non trouve\r\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.entries(), Files{c.tape_name});
  if (dir.exists(c.tape_name)) {
    EXPECT_EQ(dir.read(c.tape_name), "");
  }
}

const std::string k255 = "game" + std::string(251, ' ');  // the longest line, name "game"

INSTANTIATE_TEST_SUITE_P(
    Bytes, NameTaken,
    ::testing::Combine(
        ::testing::Values(
            NameCase{"CarriageReturnAccepts", "game\r", "game", "game.k7"},
            NameCase{"LineFeedsIgnoredAnywhere", "\ng\na\nme\n\r", "game", "game.k7"},
            NameCase{"BackspaceDeletesTheByteBefore", "\bgx\bame\r", "game", "game.k7"},
            NameCase{"EscErasesTheLine", "junk\x1bgame\r", "game", "game.k7"},
            NameCase{"CtrlUErasesTheLine", "junk\x15game\r", "game", "game.k7"},
            NameCase{"CtrlBAndCtrlE", "gm\x02" "a\x05" "e\r", "game", "game.k7"},
            NameCase{"CtrlAAndCtrlF", "gae\x01\x06\x06m\r", "game", "game.k7"},
            NameCase{"MovesStopAtTheEnds", "ame\x02\x02\x02\x02g\x06\x06\x06\x06\r", "game",
                     "game.k7"},
            NameCase{"CtrlDDeletesUnderTheCursor", "gaXme\x02\x02\x02\x04\x05\x04\r", "game",
                     "game.k7"},
            NameCase{"CtrlKCutsToTheEnd", "gaxyz\x02\x02\x02\x0bme\r", "game", "game.k7"},
            NameCase{"OtherControlBytesDoNothing", "g\0a\x07m\x0c\x1f" "e\r"s, "game",
                     "game.k7"},
            NameCase{"TabTypedAndSkippedBeforeTheItem", "\tgame\r", "\tgame", "game.k7"},
            NameCase{"DeleteByteTyped", "game\x7f\r", "game\x7f", "game\x7f.k7"},
            NameCase{"HighBytesAreKeysOfTheirOwn", "ge\xc3\xa9\x02\b\r", "ge\xa9",
                     "ge\xa9.k7"},
            NameCase{"LetterCaseKept", "GaMe\r", "GaMe", "GaMe.k7"},
            // A UTF-8 byte order mark (Notepad's) opens the input alone; elsewhere, or cut
            // short, its bytes are typed.
            NameCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBFgame\r", "game", "game.k7"},
            NameCase{"ByteOrderMarkLaterTyped", "g\xEF\xBB\xBF" "ame\r", "g\xEF\xBB\xBF" "ame",
                     "g\xEF\xBB\xBF" "ame.k7"},
            NameCase{"PartOfAByteOrderMarkTyped", "\xEF\xBBgame\r", "\xEF\xBBgame",
                     "\xEF\xBBgame.k7"},
            NameCase{"BlanksAroundTrimmed", "  game  \r", "  game  ", "game.k7"},
            NameCase{"BlanksInQuotesTrimmed", "\"  game  \"\r", "\"  game  \"", "game.k7"},
            NameCase{"UnclosedQuote", "\"game\r", "\"game", "game.k7"},
            NameCase{"BlanksAfterTheClosingQuote", "\"game\"  \r", "\"game\"  ", "game.k7"},
            NameCase{"OnlyBlanksTrimmed", " \xa0game\xa0 \r", " \xa0game\xa0 ", "\xa0game\xa0.k7"},
            // The 256th and 257th bytes are refused with a bell each; the line keeps 255 bytes.
            NameCase{"LongestLine", k255 + "xy\r", k255, "game.k7", "\a\a"},
            // Refused again at the start (an insertion), then room made and used there.
            NameCase{"EditingGoesOnAfterTheBell", k255 + "Z\x01Q\x04G\r", "G" + k255.substr(1),
                     "Game.k7", "\a\a"}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::get<0>(info.param).what + stdin_kind(std::get<1>(info.param));
    });

// Lines that cannot be taken are answered and asked again, as often as it takes; each new line
// starts empty.
TEST(NameRedo, AsksAgainAfterEveryLineThatCannotBeTaken) {
  TempDir dir;
  const std::vector<std::string> refused = {"game,1", "game,", ",", "\"game\" 1", "\"game\"x",
                                            "ga,me"};
  std::string input;
  std::string output;
  for (const std::string& line : refused) {
    input += line + "\r";
    output += prompt() + line + "\r\n" + kRedo;
  }
  const RunResult result = run_in(dir, input + "me\r", true);
  EXPECT_EQ(result.output, output + not_found_after("me"));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.entries(), Files{"me.k7"});
}

// Names that the file system cannot take reach the opening of the tape image, which refuses
// them; only 0x20 was trimmed.
class NameRefused : public ::testing::TestWithParam<std::string> {};

TEST_P(NameRefused, FailsAtTheOpeningOfTheTapeImage) {
  TempDir dir;
  const RunResult result = run_in(dir, GetParam() + "\r", false);
  EXPECT_EQ(result.output,
            prompt() + GetParam() + "\r\n" + report_row("Bad file name", at::open_tape));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.entries(), Files{});
}

INSTANTIATE_TEST_SUITE_P(Lines, NameRefused,
                         ::testing::Values(" game\t ", "game.k7", "\"a,b\"", "ga\"me",
                                           "abcdefghi"));

struct EndCase {
  std::string input;
  std::string output;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.input); }

// An empty name ends the run at once: nothing written after the line, no file looked at.
class EmptyName : public ::testing::TestWithParam<EndCase> {};

TEST_P(EmptyName, EndsTheRunWithNothingOpened) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  TempDir dir;
  const std::string trace = dir.file("trace");
  const RunResult result = run_vespalun({.input = GetParam().input,
                                         .directory = dir.path(),
                                         .prefix = {"strace", "-f", "-qq", kNoLeakCheck, "-o",
                                                    trace, "-e", "trace=%file"}});
  ASSERT_TRUE(dir.exists("trace")) << "strace is needed: " << result.output;
  EXPECT_EQ(result.output, GetParam().output);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.entries(), Files{"trace"});
  const std::string calls = dir.read("trace");
  EXPECT_EQ(calls.find(".k7"), std::string::npos) << calls;
  EXPECT_EQ(calls.find(".dsk"), std::string::npos) << calls;
  EXPECT_EQ(calls.find(dir.path() + "/"), std::string::npos) << calls;
}

INSTANTIATE_TEST_SUITE_P(Lines, EmptyName,
                         ::testing::Values(EndCase{"\r", prompt() + "\r\n"},
                                           EndCase{"    \r", prompt() + "    \r\n"},
                                           EndCase{"\"\"\r", prompt() + "\"\"\r\n"},
                                           EndCase{"\"   \"\r", prompt() + "\"   \"\r\n"},
                                           EndCase{"\t\n \r", prompt() + "\t \r\n"},
                                           EndCase{"x\x1b\r", prompt() + "\r\n"}));

// The break, 0x03 or 0x1C, ends the run where it stands; only the accepted lines were written.
class NameBreak : public ::testing::TestWithParam<std::tuple<EndCase, bool>> {};

TEST_P(NameBreak, ShowsBreakAndTouchesNoFile) {
  const auto& [c, from_file] = GetParam();
  TempDir dir;
  const RunResult result = run_in(dir, c.input, from_file);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.entries(), Files{});
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, NameBreak,
    ::testing::Combine(::testing::Values(EndCase{"\x03", prompt() + "*Break*"},
                                         EndCase{"gam\x03\r", prompt() + "*Break*"},
                                         EndCase{"gam\x1c\r", prompt() + "*Break*"},
                                         EndCase{"a,b\rgam\x02\x03", prompt() + "a,b\r\n" +
                                                                           kRedo + prompt() +
                                                                           "*Break*"}),
                       ::testing::Bool()));

// Input that runs out before 0x0D: error 62; what was read of the line is not written.
class NameInputEnds : public ::testing::TestWithParam<std::tuple<EndCase, bool>> {};

TEST_P(NameInputEnds, ReportsInputPastEndOfFile) {
  const auto& [c, from_file] = GetParam();
  TempDir dir;
  const RunResult result = run_in(dir, c.input, from_file);
  EXPECT_EQ(result.output, c.output + report_row("Input past end of file", at::read_name));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.entries(), Files{});
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, NameInputEnds,
    ::testing::Combine(::testing::Values(EndCase{"", prompt()}, EndCase{"gam", prompt()},
                                         EndCase{"game\n", prompt()}, EndCase{"ga\b\x1b", prompt()},
                                         EndCase{"game,1\rgam",
                                                 prompt() + "game,1\r\n" + kRedo + prompt()}),
                       ::testing::Bool()));

// The bytes after the accepting 0x0D are left for whoever reads standard input next.
class NameLeavesTheRest : public ::testing::TestWithParam<std::tuple<EndCase, bool>> {};

TEST_P(NameLeavesTheRest, ForTheNextReader) {
  const auto& [c, from_file] = GetParam();
  TempDir dir;
  const RunResult result = run_vespalun({.input = c.input,
                                         .input_from_file = from_file,
                                         .directory = dir.path(),
                                         .prefix = {"sh", "-c", "\"$0\" \"$@\"; cat"}});
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, NameLeavesTheRest,
    ::testing::Combine(
        ::testing::Values(EndCase{"game\r\n", not_found_after("game") + "\n"},
                          EndCase{"game\rgame\r\x03rest\n",
                                  not_found_after("game") + "game\r\x03rest\n"},
                          EndCase{"\rafter", prompt() + "\r\n" + "after"},
                          EndCase{"\xEF\xBB\xBF\rafter", prompt() + "\r\n" + "after"},
                          EndCase{"a,b\rme\r\r",
                                  prompt() + "a,b\r\n" + kRedo + not_found_after("me") + "\r"}),
        ::testing::Bool()));

}  // namespace
}  // namespace vespalun::testing
