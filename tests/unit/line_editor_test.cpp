// The line editor's operations against a plain model of the line, and what their screen bytes
// draw on a terminal: random edits on narrow screens, so that the line wraps over many rows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "conversion/line_editor.h"
#include "host/posix/vt_screen.h"
#include "support/screen.h"

namespace vespalun {
namespace {

using host::Key;

// The editor's screen work as the bytes a terminal receives.
std::string sequences(host::posix::VtScreen& screen) {
  std::string bytes(screen.pending());
  screen.flush();
  return bytes;
}
using testing::Screen;

constexpr int kScreenRows = 160;  // never scrolls: the longest line on the narrowest screen fits

// The line as a list of what each editing key acts on: a character, or a byte from a file.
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
  const std::vector<std::string> characters = params.whole_characters
      ? std::vector<std::string>{"a", "b", "Z", "\t", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e"}
      : std::vector<std::string>{"a", "b", "\t", "\x7f", "\xc3", "\xa9", "\xe2", "\x82", "\xac"};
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
      host::posix::VtScreen vt;
      std::string bytes;
      std::string what;
      if (random() % 10 < (filling ? 8u : 5u)) {
        const std::string& character = characters[random() % characters.size()];
        what = "type " + ::testing::PrintToString(character);
        const std::size_t replaced =
            model.overwriting && model.cursor < model.units.size() ? model.units[model.cursor].size() : 0;
        const bool fits = model.line().size() - replaced + character.size() <= kLongestLine;
        ASSERT_EQ(type_character(editor, character, vt), fits) << what;
        bytes = sequences(vt);
        if (fits) {
          if (replaced > 0) model.units[model.cursor] = character;
          else model.units.insert(model.units.begin() + static_cast<long>(model.cursor), character);
          ++model.cursor;
        } else {
          EXPECT_EQ(bytes, "") << "a refused key changes nothing on the screen";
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
      } else if (params.whole_characters) {  // each character takes one column
        const std::size_t at = origin + model.cursor;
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

}  // namespace
}  // namespace vespalun
