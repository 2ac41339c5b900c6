// The line editor at a terminal: every key, UTF-8 characters, the longest line and its bell,
// and a line wider than the terminal edited across its rows. The name a run takes shows in the
// tape image it creates.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/pty.h"

namespace vespalun::testing {
namespace {

using Files = std::vector<std::string>;
using Rows = std::vector<std::string>;

// Keys typed at once; the run has shown the line as `shown` before the next keys come.
struct Step {
  std::string keys;
  std::string shown;
};

struct KeyCase {
  std::string what;
  std::vector<Step> steps;
  std::string tape;  // the tape image the accepted name gives
  std::string enter = "\r";
  std::function<void(termios&)> configure{};
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.what; }

std::string prompt_row(const std::string& shown) {
  std::string row = prompt() + shown;
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

class ConsoleKeys : public ::testing::TestWithParam<KeyCase> {};

// What Wine's console does otherwise, by case: the key sequences it has no key for, and a
// character beyond 16 bits, two cells on its screen.
const std::map<std::string, std::string> kWineKeysOtherwise = {
    {"Home", "Home as ESC [ 1 ~"},
    {"End", "End as ESC [ 4 ~"},
    {"UnknownSequencesAreSwallowedWhole", "sequences Wine's console has no key for"},
    {"OtherControlBytesAreIgnored", "control bytes Wine's console has no key for"},
    {"LeftAndRightStepOverACharacterWhole", "a character beyond 16 bits"}};

TEST_P(ConsoleKeys, EditTheLineThatGivesTheName) {
  const KeyCase& c = GetParam();
  if (const auto bound = kWineKeysOtherwise.find(c.what); bound != kWineKeysOtherwise.end()) {
    VESPALUN_HOST_BOUND(bound->second);
  }
  TempDir dir;
  PtyRun run({.directory = dir.path(), .configure = c.configure});
  ASSERT_TRUE(run.wait_for_prompt());
  for (const Step& step : c.steps) {
    run.type(step.keys);
    ASSERT_TRUE(run.wait_until([&](const Screen& s) { return s.row(0) == prompt_row(step.shown); }))
        << "after " << ::testing::PrintToString(step.keys) << " the screen shows "
        << ::testing::PrintToString(run.screen().rows());
  }
  run.type(c.enter);
  ASSERT_TRUE(run.wait_exit()) << run.output();
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(dir.entries(), Files{c.tape});
  EXPECT_EQ(run.screen().rows(), (Rows{prompt_row(c.steps.back().shown), "Fichier non trouve", ""}));
  EXPECT_EQ(run.screen().bells(), 0);
  EXPECT_EQ(run.screen().unknown(), "");
  EXPECT_EQ(run.unread_input(), "");
}

const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kHome = "\x1b[H", kEnd = "\x1b[F";
const std::string kDelete = "\x1b[3~", kInsert = "\x1b[2~";

INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleKeys,
    ::testing::Values(
        KeyCase{"Typed", {{"game", "game"}}, "game.k7"},
        KeyCase{"EnterAsLineFeed", {{"game", "game"}}, "game.k7", "\n"},
        KeyCase{"EnterAsCarriageReturn", {{"game", "game"}}, "game.k7", "\r",
                [](termios& t) { t.c_iflag &= ~static_cast<tcflag_t>(ICRNL); }},
        KeyCase{"EnterWhereverTheCursorStands", {{"game" + kHome + kRight, "game"}}, "game.k7"},
        KeyCase{"Left", {{"e" + kLeft + "m\x1bOD" "a\x02g", "game"}}, "game.k7"},
        KeyCase{"Right", {{"gam\x01" + kRight + "\x1bOC\x06" "x", "gamx"}}, "gamx.k7"},
        KeyCase{"RightStopsAtTheEnd", {{"ga" + kRight + kRight + "me", "game"}}, "game.k7"},
        KeyCase{"LeftStopsAtTheStart", {{"me" + kHome + kLeft + "ga", "game"}}, "game.k7"},
        KeyCase{"Home",
                {{"e" + kHome + "m\x1bOHa\x1b[1~g\x1b[7~" "2\x01" "1", "12game"}},
                "12game.k7"},
        KeyCase{"End",
                {{"a\x01" "b" + kEnd + "c\x01\x1bOF" "d\x01\x1b[4~e\x01\x1b[8~f\x01\x05g",
                  "bacdefg"}},
                "bacdefg.k7"},
        KeyCase{"Backspace", {{"gamx\x7fq\x08" "e", "game"}}, "game.k7"},
        KeyCase{"BackspaceAtTheStart", {{"game" + kHome + "\x7f", "game"}}, "game.k7"},
        KeyCase{"Delete", {{"xgamey" + kHome + kDelete + kEnd + kLeft + "\x04", "game"}},
                "game.k7"},
        KeyCase{"DeleteAtTheEndAndCtrlDIsNoEndOfInput",
                {{"game" + kDelete + "\x04\x04", "game"}}, "game.k7"},
        KeyCase{"InsertOverwritesAndSwitchesBack",
                {{"gxe" + kHome + kRight + kInsert + "a" + kInsert + "m", "game"}}, "game.k7"},
        KeyCase{"OverwriteAtTheEndAppends", {{"ga" + kInsert + "me", "game"}}, "game.k7"},
        KeyCase{"CtrlUErasesTheLine", {{"junk", "junk"}, {"\x15", ""}, {"game", "game"}},
                "game.k7"},
        KeyCase{"EscAloneErasesTheLine", {{"junk", "junk"}, {"\x1b", ""}, {"game", "game"}},
                "game.k7"},
        KeyCase{"EscTwiceErasesTheLine", {{"junk", "junk"}, {"\x1b\x1b", ""}, {"game", "game"}},
                "game.k7"},
        KeyCase{"CtrlKDeletesToTheEnd", {{"gamejunk" + kLeft + kLeft + kLeft + kLeft + "\x0b", "game"}},
                "game.k7"},
        KeyCase{"UnknownSequencesAreSwallowedWhole",
                {{"ga"
                  "\x1bOP"                  // F1
                  "\x1b[15~"                // F5
                  "\x1b[1;5D"               // Ctrl+Left
                  "\x1b[[A"                 // F1 of the Linux console
                  "\x1b[Z"                  // Shift+Tab
                  "\x1bx"                   // Alt+x
                  "\x1b\x1b[D"              // Alt+Left
                  "\x1b\xc3\xa9"            // Alt+e acute
                  "\x1bO2P"                 // Shift+F1 of some terminals
                  "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15m"  // longer than any key
                  "me",
                  "game"}},
                "game.k7"},
        KeyCase{"OtherControlBytesAreIgnored",
                {{"ga" +
                      bytes_of({0x00, 0x07, 0x0c, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16,
                                0x17, 0x18, 0x19, 0x1a, 0x1d, 0x1e, 0x1f}) +
                      "me",
                  "game"}},
                "game.k7"},
        KeyCase{"C1ControlsAreIgnored", {{"ga\xc2\x80\xc2\x85\xc2\x9f" "me", "game"}}, "game.k7"},
        KeyCase{"Utf8CharactersAreKept", {{"\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"}},
                "\xc3\xa9\xe2\x82\xac.k7"},
        KeyCase{"BackspaceDeletesACharacterWhole", {{"g\xc3\xa9\x7f" "ame", "game"}}, "game.k7"},
        KeyCase{"DeleteDeletesACharacterWhole",
                {{"g\xe2\x82\xac" "ame" + kHome + kRight + kDelete, "game"}}, "game.k7"},
        KeyCase{"LeftAndRightStepOverACharacterWhole",
                {{"\xf0\x9d\x84\x9e" + kLeft + "a" + kRight + "b", "a\xf0\x9d\x84\x9e" "b"}},
                "a\xf0\x9d\x84\x9e" "b.k7"},
        KeyCase{"OverwriteReplacesACharacterWhole",
                {{"g\xc3\xa9me" + kHome + kRight + kInsert + "a", "game"}}, "game.k7"}),
    [](const auto& info) { return info.param.what; });

// 255 bytes at most: a key that does not fit is refused whole, with the bell.
TEST(ConsoleLine, LongestLineRefusesWithTheBell) {
  VESPALUN_HOST_BOUND("the bell, which Wine's console does not pass on");
  TempDir dir;
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  const auto last_row_is = [&](const std::string& text) {
    return run.wait_until([&](const Screen& s) { return s.row(3) == std::string(43, ' ') + text; });
  };
  run.type(std::string(251, ' ') + "gam");  // 254 bytes, on four rows of 80 columns
  ASSERT_TRUE(last_row_is("gam")) << ::testing::PrintToString(run.screen().rows());
  run.type("\xc3\xa9");  // two bytes: one too many
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.bells() == 1; }));
  run.type("e");  // the 255th byte
  ASSERT_TRUE(last_row_is("game"));
  run.type("x" + kLeft + "y");
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.bells() == 3; }));
  run.type("\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(dir.entries(), Files{"game.k7"});
  EXPECT_EQ(std::count(run.output().begin(), run.output().end(), '\x07'), 3);
  EXPECT_EQ(run.screen().rows(),
            (Rows{"Nom du fichier sans extension :", "", "", std::string(43, ' ') + "game",
                  "Fichier non trouve", ""}));
  EXPECT_EQ(run.screen().unknown(), "");
}

// A line wider than the terminal goes on at the first column of the next row; every edit and
// cursor move stays right across the rows.
class ConsoleWrappedLine : public ::testing::Test {
 protected:
  static constexpr int kColumns = 40;

  // The screen rows and the cursor that the line and the cursor's byte offset give.
  static bool shows(const Screen& s, const std::string& line, std::size_t cursor) {
    const std::string text = prompt() + line;
    Rows rows;
    for (std::size_t at = 0; at < text.size(); at += kColumns) rows.push_back(text.substr(at, kColumns));
    const std::size_t at = prompt().size() + cursor;
    if (at / kColumns == rows.size()) rows.emplace_back();  // the cursor after a full row
    return s.rows() == rows && s.cursor_row() == static_cast<int>(at / kColumns) &&
           s.cursor_column() == static_cast<int>(at % kColumns);
  }
};

TEST_F(ConsoleWrappedLine, EditsAndMovesAcrossRows) {
  VESPALUN_HOST_BOUND("C: is the POSIX host's root; under Wine it is another drive");
  TempDir dir;
  const std::string d1 = "abcdefghijklmnopqrstuvwxyz";
  const std::string d2 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  ::mkdir(dir.file(d1).c_str(), 0755);
  ::mkdir(dir.file(d1 + "/" + d2).c_str(), 0755);
  PtyRun run({.directory = dir.path(), .columns = kColumns});
  ASSERT_TRUE(run.wait_for_prompt());

  struct Edit {
    std::string keys;
    std::string line;
    std::size_t cursor;
  };
  const std::string rest = "ijklmnopqrstuvwxyz/" + d2 + "/";
  const std::string path = d1 + "/" + d2 + "/game";  // 68 bytes: the line takes three rows
  const std::string junk = "0123456789abcdefghij";
  const std::vector<Edit> edits = {
      {"abcdefgh", "abcdefgh", 8},  // fills the first row: the cursor goes to the next one
      {kLeft, "abcdefgh", 7},
      {kRight, "abcdefgh", 8},
      {rest + "gmae", d1 + "/" + d2 + "/gmae", 68},
      {kLeft + kLeft + kLeft + kDelete, d1 + "/" + d2 + "/gae", 65},
      {kRight + "m", path, 67},
      {kHome, path, 0},
      {"C:", "C:" + path, 2},  // everything moves on across the rows
      {kRight + kRight + kRight + kRight + "XY", "C:abcdXYefgh" + path.substr(8), 8},
      {"\x7f\x7f", "C:" + path, 6},  // back across the row's start
      {kEnd, "C:" + path, 70},
      {junk, "C:" + path + junk, 90},  // a fourth row
      {std::string(20, '\x02'), "C:" + path + junk, 70},
      {"\x0b", "C:" + path, 70},  // the fourth row goes
      {"\x01", "C:" + path, 0},
      {"\x05", "C:" + path, 70},
  };
  for (const Edit& edit : edits) {
    run.type(edit.keys);
    ASSERT_TRUE(run.wait_until([&](const Screen& s) { return shows(s, edit.line, edit.cursor); }))
        << "after " << ::testing::PrintToString(edit.keys) << " the screen shows "
        << ::testing::PrintToString(run.screen().rows()) << " cursor " << run.screen().cursor_row()
        << "," << run.screen().cursor_column();
  }
  run.type("\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.screen().rows().back(), "");
  EXPECT_EQ(run.screen().row(3), "Fichier non trouve");
  EXPECT_TRUE(dir.exists(path + ".k7"));
  EXPECT_EQ(run.screen().unknown(), "");
}

// A slow link splits an arrow key's bytes: with 150 ms between ESC and the rest, it is still one
// key, and Esc alone still erases the line once nothing follows it.
TEST(ConsoleSplitSequence, AnArrowKeyWithItsBytesApartIsOneKey) {
  VESPALUN_HOST_BOUND("Wine's console reads the terminal's sequences with a timing of its own");
  TempDir dir;
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("game");
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.row(0) == prompt() + "game"; }));
  run.type("\x1b");
  std::this_thread::sleep_for(150ms);  // the gap on the link, not a wait for the run
  run.type("[DX");
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.row(0) == prompt() + "gamXe"; }))
      << ::testing::PrintToString(run.screen().rows());
  run.type("\x1b");
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.row(0) == prompt_row(""); }))
      << ::testing::PrintToString(run.screen().rows());
  run.type("\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(dir.entries(), Files{});
}

// A window dragged while a key's bytes are awaited (after Esc): each resize breaks the wait, which
// still ends when its time is up; the line is erased, drawn anew, and the run goes on.
TEST(ConsoleSplitSequence, ResizesDuringTheWaitForASequenceEndNoInput) {
  VESPALUN_HOST_BOUND("Wine's console reads the terminal's sequences with a timing of its own");
  TempDir dir;
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  run.type("gam");
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.row(0) == prompt() + "gam"; }));
  run.type("\x1b");
  for (int i = 0; i < 80; ++i) {  // more resizes than the bound on interruptions
    run.resize(i % 2 == 0 ? 79 : 80, 24);
    std::this_thread::sleep_for(20ms);
  }
  run.resize(80, 24);
  ASSERT_TRUE(run.wait_until([](const Screen& s) { return s.row(0) == prompt_row(""); }))
      << ::testing::PrintToString(run.screen().rows());
  run.type("x\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.output().find("Input past end of file"), std::string::npos) << run.output();
  EXPECT_EQ(dir.entries(), Files{"x.k7"});
}

// Windows: a character typed with Alt and the numeric keypad (Alt+0233) comes on the record of
// Alt let go, which a helper beside vespalun.exe puts into the console before starting it; with
// NumLock off (Alt+0164) the keypad's digits come as editing keys, and edit nothing.
TEST(ConsoleAltNumpad, AltAndTheNumericKeypadTypeACharacter) {
  if (!windows_program()) GTEST_SKIP() << "the key records of a Windows console";
  const std::string exe = launch_words().back();
  const std::string helper = exe.substr(0, exe.find_last_of('/') + 1) + "vespalun_alt_numpad.exe";
  TempDir dir;
  PtyRun run({.directory = dir.path(), .program = helper});
  ASSERT_TRUE(run.wait_exit()) << run.output();
  EXPECT_EQ(run.exit_status(), 1) << ::testing::PrintToString(run.screen().rows());
  EXPECT_EQ(run.screen().row(0), prompt() + "\xC3\xA9" "a" "\xC2\xA4");
  EXPECT_EQ(dir.entries(), Files{"\xC3\xA9" "a" "\xC2\xA4.k7"});
}

// Erasing a line of three rows clears every row of it, from its first column.
TEST(ConsoleEraseRows, EscAndCtrlUClearALineOfThreeRows) {
  TempDir dir;
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  const std::string line(150, 'a');  // rows of 48, 80 and 22 after the prompt
  const Rows three = {prompt() + line.substr(0, 48), line.substr(48, 80), line.substr(128)};
  for (const std::string& erase : {std::string("\x1b"), std::string("\x15")}) {
    run.type(line);
    ASSERT_TRUE(run.wait_until([&](const Screen& s) { return s.rows() == three; }))
        << ::testing::PrintToString(run.screen().rows());
    run.type(kHome + kRight + erase);
    ASSERT_TRUE(run.wait_until([](const Screen& s) {
      return s.rows() == Rows{prompt_row("")} && s.cursor_row() == 0 && s.cursor_column() == 32;
    })) << ::testing::PrintToString(erase) << " leaves " << ::testing::PrintToString(run.screen().rows());
  }
  run.type("game\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.screen().rows(), (Rows{prompt() + "game", "Fichier non trouve", ""}));
  EXPECT_EQ(dir.entries(), Files{"game.k7"});
}

// Wide characters take two columns and go whole to the next row rather than straddle its
// edge; a combining mark takes none and goes with its character. The screen after each step,
// rows and cursor, as the terminal draws it.
struct WideStep {
  std::string keys;
  Rows rows;
  int cursor_row;
  int cursor_column;
};

struct WideCase {
  std::string what;
  std::vector<WideStep> steps;
};

void PrintTo(const WideCase& c, std::ostream* out) { *out << c.what; }

class ConsoleWideCharacters : public ::testing::TestWithParam<WideCase> {};

TEST_P(ConsoleWideCharacters, StandWhereTheTerminalDrawsThem) {
  VESPALUN_HOST_BOUND("wide characters and combining marks, which Wine's console draws otherwise");
  TempDir dir;
  PtyRun run({.directory = dir.path()});
  ASSERT_TRUE(run.wait_for_prompt());
  for (const WideStep& step : GetParam().steps) {
    run.type(step.keys);
    ASSERT_TRUE(run.wait_until([&](const Screen& s) {
      return s.rows() == step.rows && s.cursor_row() == step.cursor_row &&
             s.cursor_column() == step.cursor_column;
    })) << "after " << ::testing::PrintToString(step.keys) << " the screen shows "
        << ::testing::PrintToString(run.screen().rows()) << " cursor " << run.screen().cursor_row()
        << "," << run.screen().cursor_column();
  }
  run.type("\x15\r");  // an empty name ends the run at once
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(run.screen().unknown(), "");
  EXPECT_EQ(dir.entries(), Files{});
}

std::string repeated(const std::string& text, std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i) all += text;
  return all;
}

const std::string kSun = "\xe6\x97\xa5", kBook = "\xe6\x9c\xac", kWord = "\xe8\xaa\x9e";
const std::string kAcute = "\xcc\x81";

INSTANTIATE_TEST_SUITE_P(
    Wide, ConsoleWideCharacters,
    ::testing::Values(
        WideCase{"TwoColumnsEach",
                 {{kSun + kBook + kWord, {prompt() + kSun + kBook + kWord}, 0, 38},
                  {kLeft, {prompt() + kSun + kBook + kWord}, 0, 36},
                  {kLeft + "x", {prompt() + kSun + "x" + kBook + kWord}, 0, 35}}},
        WideCase{"InsertedBeforeThemTheyGoToTheNextRowWhole",
                 {{repeated(kSun, 30), {prompt() + repeated(kSun, 24), repeated(kSun, 6)}, 1, 12},
                  {kHome + "X", {prompt() + "X" + repeated(kSun, 23), repeated(kSun, 7)}, 0, 33},
                  {"YZ", {prompt() + "XYZ" + repeated(kSun, 22), repeated(kSun, 8)}, 0, 35},
                  {kEnd + "\x7f\x7f\x7f\x7f\x7f\x7f\x7f",
                   {prompt() + "XYZ" + repeated(kSun, 22), repeated(kSun, 1)}, 1, 2},
                  {kHome + kDelete, {prompt() + "YZ" + repeated(kSun, 23)}, 0, 32},
                  {kDelete, {prompt() + "Z" + repeated(kSun, 23)}, 0, 32}}},
        WideCase{"AMarkGoesWithItsCharacter",
                 {{"e" + kAcute + "x", {prompt() + "e" + kAcute + "x"}, 0, 34},
                  {kLeft + kLeft + "Y", {prompt() + "Ye" + kAcute + "x"}, 0, 33},
                  {kRight + "\x7f", {prompt() + "Yx"}, 0, 33}}}),
    [](const auto& info) { return info.param.what; });

}  // namespace
}  // namespace vespalun::testing
