// The line editor's operations against a plain model of the line, and what their screen bytes
// draw on a terminal: the columns of wide characters and marks, then random edits on narrow
// screens, so that the line wraps over many rows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "conversion/line_editor.h"
#include "host/vt_screen.h"
#include "support/screen.h"

namespace vespalun {
namespace {

using host::Key;

// The editor's screen work as the bytes a terminal receives.
std::string sequences(host::VtScreen& screen) {
  std::string bytes(screen.pending());
  screen.flush();
  return bytes;
}
using testing::Screen;

constexpr int kScreenRows = 160;  // never scrolls: the longest line on the narrowest screen fits

const std::string kWide = "\xe6\x97\xa5";  // U+65E5, two columns
const std::string kAcute = "\xcc\x81";      // U+0301, a combining mark

// One key: a character typed, or an editing key.
struct Action {
  std::string typed;
  Key::Kind key = Key::typed;
};
std::vector<Action> typing(const std::string& characters, std::size_t times = 1) {
  return std::vector<Action>(times, Action{characters});
}

struct ColumnCase {
  std::string what;
  std::size_t width;
  std::size_t origin;
  std::vector<std::vector<Action>> keys;
  std::string line;
  std::vector<std::string> rows;  // after the prompt's own cells, drawn as 'P'
  int cursor_row;
  int cursor_column;
  int refused = 0;
};

void PrintTo(const ColumnCase& c, std::ostream* out) { *out << c.what; }

class LineEditorColumns : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(LineEditorColumns, LineAndCursorStandWhereTheTerminalDrawsThem) {
  const ColumnCase& c = GetParam();
  LineEditor editor;
  editor.origin = c.origin;
  editor.width = c.width;
  Screen screen(static_cast<int>(c.width), kScreenRows);
  screen.feed(std::string(c.origin, 'P'));
  int refused = 0;
  for (const std::vector<Action>& group : c.keys) {
    for (const Action& action : group) {
      host::VtScreen vt;
      if (action.key == Key::typed) refused += !type_character(editor, action.typed, vt);
      else apply_key(editor, action.key, vt);
      screen.feed(sequences(vt));
    }
  }
  EXPECT_EQ(editor.line, c.line);
  EXPECT_EQ(screen.rows(), c.rows);
  EXPECT_EQ(screen.cursor_row(), c.cursor_row);
  EXPECT_EQ(screen.cursor_column(), c.cursor_column);
  EXPECT_EQ(refused, c.refused);
  EXPECT_EQ(screen.unknown(), "");
}

std::string times(const std::string& text, std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i) all += text;
  return all;
}

const std::string kPrompt32(32, 'P');

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEditorColumns,
    ::testing::Values(
        ColumnCase{"WideTakesTwo", 80, 32,
                   {typing("\xe6\x97\xa5"), typing("\xe6\x9c\xac"), typing("\xe8\xaa\x9e"),
                    {{"", Key::left}}},
                   "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                   {kPrompt32 + "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"}, 0, 36},
        ColumnCase{"WideAtTheEdgeGoesToTheNextRow", 5, 0,
                   {typing("ab"), typing(kWide, 2)},
                   "ab" + kWide + kWide, {"ab" + kWide, kWide}, 1, 2},
        ColumnCase{"InsertedBeforeWideOnesTheyMoveToTheNextRowWhole", 5, 0,
                   {typing("ab"), typing(kWide, 2), {{"", Key::home}}, typing("X"),
                    {{"", Key::home}}, typing("Y")},
                   "YXab" + kWide + kWide, {"YXab", kWide + kWide}, 0, 1},
        ColumnCase{"ThirtyWideHomeAndOneMore", 80, 32,
                   {typing(kWide, 30), {{"", Key::home}}, typing("X")},
                   "X" + times(kWide, 30),
                   {kPrompt32 + "X" + times(kWide, 23), times(kWide, 7)}, 0, 33},
        ColumnCase{"CursorBeforeAWideOneThatWrappedStandsOnTheNextRow", 4, 0,
                   {typing("abc"), typing(kWide), {{"", Key::left}}},
                   "abc" + kWide, {"abc", kWide}, 1, 0},
        ColumnCase{"LineEndingAtTheEdgeWithAWideOne", 4, 0,
                   {typing("ab"), typing(kWide)}, "ab" + kWide, {"ab" + kWide, ""}, 1, 0},
        ColumnCase{"MarkTakesNoColumnAndMovesWithItsCharacter", 80, 0,
                   {typing("e"), typing(kAcute), typing("x"), {{"", Key::left}, {"", Key::left}},
                    typing("Y")},
                   "Ye" + kAcute + "x", {"Ye" + kAcute + "x"}, 0, 1},
        ColumnCase{"BackspaceDeletesAMarkWithItsCharacter", 80, 0,
                   {typing("ae"), typing(kAcute), {{"", Key::backspace}}}, "a", {"a"}, 0, 1},
        ColumnCase{"DeleteDeletesAMarkWithItsCharacter", 80, 0,
                   {typing("e"), typing(kAcute), typing("x"), {{"", Key::home}, {"", Key::delete_key}}},
                   "x", {"x"}, 0, 0},
        ColumnCase{"MarkInsertedJoinsTheCharacterBefore", 80, 0,
                   {typing("ex"), {{"", Key::left}, {"", Key::insert}}, typing(kAcute)},
                   "e" + kAcute + "x", {"e" + kAcute + "x"}, 0, 1},
        ColumnCase{"OverwriteReplacesAWideOneAndItsMarks", 80, 0,
                   {typing(kWide), typing(kAcute), typing("b"), {{"", Key::home}, {"", Key::insert}},
                    typing("a")},
                   "ab", {"ab"}, 0, 1},
        ColumnCase{"LongestLineInWideCharacters", 80, 32, {typing(kWide, 86)},
                   times(kWide, 85),
                   {kPrompt32 + times(kWide, 24), times(kWide, 40), times(kWide, 21)}, 2, 42, 1},
        ColumnCase{"MarkRefusedPastTheLongestLine", 80, 0,
                   {typing(std::string(254, 'a')), typing(kAcute)}, std::string(254, 'a'),
                   {std::string(80, 'a'), std::string(80, 'a'), std::string(80, 'a'),
                    std::string(14, 'a')},
                   3, 14, 1}),
    [](const auto& info) { return info.param.what; });

// The line as a list of what each editing key acts on: a character with its marks, or a byte
// from a file.
struct Model {
  std::vector<std::string> units;
  std::size_t cursor = 0;  // in units
  bool overwriting = false;

  std::string line() const {
    std::string bytes;
    for (const std::string& unit : units) bytes += unit;
    return bytes;
  }
  std::size_t cursor_bytes() const {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < cursor; ++i) bytes += units[i].size();
    return bytes;
  }
};

// What the terminal shows for the prompt and the line, drawn in one go and followed by a CR.
Screen drawn(std::size_t width, std::size_t origin, const std::string& line) {
  Screen screen(static_cast<int>(width), kScreenRows);
  std::string text(origin, 'P');
  // A mark that starts the line, on a blank: every mark here is U+0300..U+033F.
  if (line.size() >= 2 && line[0] == '\xcc' && (line[1] & 0xC0) == 0x80) text += ' ';
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
  }
  screen.feed(text + "\r");
  return screen;
}

struct Params {
  bool whole_characters;
  std::uint32_t seed;
};

class LineEditorRandom : public ::testing::TestWithParam<Params> {};

TEST_P(LineEditorRandom, ScreenAlwaysShowsTheLineAndTheCursor) {
  const Params params = GetParam();
  std::mt19937 random(params.seed);
  // In bytes, the pieces make characters that the model's terminal and the program's table give
  // the same columns: U+0300..U+033F none, U+6000..U+6FFF two.
  const std::vector<std::string> characters = params.whole_characters
      ? std::vector<std::string>{"a", "b", "Z", "\t", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e",
                                 kWide, kAcute, "\xef\xbc\xa1" /* fullwidth A */}
      : std::vector<std::string>{"a", "b", "\t", "\x7f", "\xc3", "\xa9", "\xe2", "\x82", "\xac",
                                 "\xe6", "\x97", "\xa5", "\xcc"};
  // The columns of what starts a unit, as the characters above take them.
  const auto columns_of = [&](const std::string& unit) {
    if (!params.whole_characters || unit.starts_with(kAcute)) return 1;  // at the line's start
    return unit.starts_with(kWide) || unit.starts_with("\xef\xbc\xa1") ? 2 : 1;
  };
  const std::vector<Key::Kind> keys = {Key::backspace, Key::delete_key, Key::left,  Key::right,
                                       Key::home,      Key::end,        Key::insert,
                                       Key::erase_line, Key::erase_to_end};
  for (int run = 0; run < 16; ++run) {
    const std::size_t width = 2 + random() % 14;
    const std::size_t origin = run % 3 == 0 ? 32 : random() % (2 * width);
    LineEditor editor;
    editor.whole_characters = params.whole_characters;
    editor.origin = origin;
    editor.width = width;
    Model model;
    Screen screen(static_cast<int>(width), kScreenRows);
    screen.feed(std::string(origin, 'P'));
    const bool filling = run % 2 == 1;  // mostly typing, so that the line reaches its limit
    for (int step = 0; step < 500; ++step) {
      host::VtScreen vt;
      std::string bytes;
      std::string what;
      if (random() % 10 < (filling ? 8u : 5u)) {
        const std::string& character = characters[random() % characters.size()];
        what = "type " + ::testing::PrintToString(character);
        const bool mark = params.whole_characters && character == kAcute;
        const std::size_t replaced = model.overwriting && !mark && model.cursor < model.units.size()
                                         ? model.units[model.cursor].size()
                                         : 0;
        const bool fits = model.line().size() - replaced + character.size() <= kLongestLine;
        ASSERT_EQ(type_character(editor, character, vt), fits) << what;
        bytes = sequences(vt);
        if (!fits) {
          EXPECT_EQ(bytes, "") << "a refused key changes nothing on the screen";
        } else if (mark && model.cursor > 0) {  // onto the character before
          model.units[model.cursor - 1] += character;
        } else {
          if (replaced > 0) model.units[model.cursor] = character;
          else model.units.insert(model.units.begin() + static_cast<long>(model.cursor), character);
          ++model.cursor;
          // Marks left at the line's start join the character typed before them.
          if (params.whole_characters && model.cursor < model.units.size() &&
              model.units[model.cursor].starts_with(kAcute)) {
            model.units[model.cursor - 1] += model.units[model.cursor];
            model.units.erase(model.units.begin() + static_cast<long>(model.cursor));
          }
        }
      } else {
        const Key::Kind key = keys[random() % keys.size()];
        what = "key " + std::to_string(key);
        apply_key(editor, key, vt);
        bytes = sequences(vt);
        const std::size_t size = model.units.size();
        switch (key) {
          case Key::backspace:
            if (model.cursor > 0) model.units.erase(model.units.begin() + static_cast<long>(--model.cursor));
            break;
          case Key::delete_key:
            if (model.cursor < size) model.units.erase(model.units.begin() + static_cast<long>(model.cursor));
            break;
          case Key::left: model.cursor -= model.cursor > 0; break;
          case Key::right: model.cursor += model.cursor < size; break;
          case Key::home: model.cursor = 0; break;
          case Key::end: model.cursor = size; break;
          case Key::insert: model.overwriting = !model.overwriting; break;
          case Key::erase_line: model.units.clear(); model.cursor = 0; break;
          case Key::erase_to_end: model.units.resize(model.cursor); break;
          default: break;
        }
      }
      // In bytes, pieces of one character may stand side by side: the model keeps them apart,
      // the line only holds their bytes.
      ASSERT_EQ(editor.line, model.line()) << what;
      ASSERT_EQ(editor.cursor, model.cursor_bytes()) << what;
      screen.feed(bytes);
      ASSERT_EQ(screen.unknown(), "");
      // A CR shows an incomplete character that the terminal still holds, as the next byte would.
      Screen shown = screen;
      shown.feed("\r");
      const Screen expected = drawn(width, origin, editor.line);
      for (int row = 0; row < kScreenRows; ++row) {
        ASSERT_EQ(shown.row(row), expected.row(row))
            << what << ", width " << width << ", origin " << origin << ", row " << row;
      }
      // A prompt that fills its row leaves the terminal's cursor in the last column until the
      // first character comes.
      const bool prompt_row_full = origin > 0 && origin % width == 0;
      if (!editor.drawn && prompt_row_full) {
        ASSERT_EQ(screen.cursor_row(), static_cast<int>(origin / width) - 1);
      } else if (params.whole_characters) {
        // A wide character that would straddle the right edge starts the next row.
        std::size_t at = origin;
        for (std::size_t i = 0; i <= model.cursor && i < model.units.size(); ++i) {
          const int columns = width < 2 ? 1 : columns_of(model.units[i]);
          if (columns == 2 && at % width == width - 1) ++at;
          if (i < model.cursor) at += static_cast<std::size_t>(columns);
        }
        ASSERT_EQ(screen.cursor_row(), static_cast<int>(at / width)) << what;
        ASSERT_EQ(screen.cursor_column(), static_cast<int>(at % width)) << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, LineEditorRandom,
                         ::testing::Values(Params{true, 1}, Params{true, 2}, Params{true, 3},
                                           Params{false, 4}, Params{false, 5}),
                         [](const auto& info) {
                           return std::string(info.param.whole_characters ? "Characters" : "Bytes") +
                                  std::to_string(info.param.seed);
                         });

// Where the line's column is not known yet, every edit moves along the row from where the
// cursor stands: what stands left of the line stays, and a line that fits its row shows right.
// Once the column is known, the edits go on from it.
TEST(LineEditorUnplaced, EditsNeverReachLeftOfTheLine) {
  constexpr std::size_t kWidth = 40;
  const std::string before = "Tape> PPP";  // another program's text, then the prompt
  const std::vector<Key::Kind> keys = {Key::backspace, Key::delete_key, Key::left, Key::right,
                                       Key::home, Key::end, Key::insert, Key::erase_line,
                                       Key::erase_to_end};
  std::mt19937 random(7);
  LineEditor editor;
  editor.origin_known = false;
  editor.width = kWidth;
  Screen screen(static_cast<int>(kWidth), 4);
  screen.feed(before);
  for (int step = 0; step < 2000; ++step) {
    if (step == 1000) place_line(editor, before.size());
    host::VtScreen vt;
    if (random() % 2 == 0 && editor.line.size() + before.size() < kWidth - 1) {
      type_character(editor, std::string(1, static_cast<char>('a' + random() % 26)), vt);
    } else {
      apply_key(editor, keys[random() % keys.size()], vt);
    }
    const std::string bytes = sequences(vt);
    if (step < 1000) {
      ASSERT_EQ(bytes.find('\r'), std::string::npos) << step;
    }
    screen.feed(bytes);
    ASSERT_EQ(screen.unknown(), "");
    ASSERT_EQ(screen.rows(), std::vector<std::string>{before + editor.line}) << step;
    ASSERT_EQ(screen.cursor_column(), static_cast<int>(before.size() + editor.cursor)) << step;
  }
}

}  // namespace
}  // namespace vespalun
