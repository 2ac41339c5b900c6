#include "conversion/name_prompt.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>

#include "conversion/line_editor.h"
#include "failure/fatal_error.h"
#include "host/reserve.h"

namespace vespalun {
namespace {

using host::Key;

constexpr std::string_view kRedo = "Redo from start";
constexpr std::string_view kOutOfStringSpace = "Out of string space";

bool is_blank(char c) { return c == ' '; }

// A redirected standard input, one byte at a time. A UTF-8 byte order mark at its very start
// (Notepad's, PowerShell 5.1's -Encoding UTF8) is no part of the name and is left out; read
// ahead only while the bytes match it, so that nothing past the line is ever taken.
class InputBytes {
 public:
  explicit InputBytes(host::Console& console) : console_(console) {}

  std::optional<std::uint8_t> next() {
    if (!started_) {
      started_ = true;
      skip_byte_order_mark();
    }
    if (next_held_ < held_count_) return held_[next_held_++];
    return console_.read_input_byte();
  }

 private:
  static constexpr std::array<std::uint8_t, 3> kByteOrderMark = {0xEF, 0xBB, 0xBF};

  void skip_byte_order_mark() {
    for (const std::uint8_t expected : kByteOrderMark) {
      const std::optional<std::uint8_t> byte = console_.read_input_byte();
      if (!byte) return;
      held_[held_count_++] = *byte;
      if (*byte != expected) return;
    }
    held_count_ = 0;
  }

  host::Console& console_;
  bool started_ = false;
  std::array<std::uint8_t, kByteOrderMark.size()> held_{};
  std::size_t held_count_ = 0;
  std::size_t next_held_ = 0;
};

// Reads one line from the keyboard or a redirected standard input into editor.line; returns
// once it is accepted.
void read_line(host::Console& console, InputBytes& input, LineEditor& editor) {
  const bool keyboard = console.input_is_console();
  host::EditorScreen& screen = console.screen();
  const auto show = [&] { screen.flush(); };
  editor.line.clear();
  editor.cursor = 0;
  editor.overwriting = false;
  editor.drawn = false;
  editor.whole_characters = keyboard;
  // Where typed keys show on a screen of their own, another program put the prompt there, or
  // nobody did: the line starts wherever the cursor stands once the first key comes (by then
  // a `tee` has shown the prompt). Where the run shows the prompt, something else may have
  // stood on the row before it. Until the keyboard's screen tells its cursor's column, the line
  // is drawn from where it stands, its rows counted as if the prompt started a row.
  const bool own_prompt = console.output_is_console();
  editor.width = console.screen_width();
  editor.origin = own_prompt ? kPrompt.size() : 0;
  editor.origin_known = !keyboard;
  editor.shown = 0;
  bool asked = false;        // the keyboard's screen was asked, and its answer is due
  std::size_t asked_at = 0;  // the cell where the screen cursor stood then
  // The column where the screen cursor stood at the line's cell `at`: the line starts in the
  // column that many cells before, on the terminal's rows.
  const auto take_column = [&](std::size_t column, std::size_t at) {
    const std::size_t width = editor.width;
    const std::size_t start = (column % width + width - at % width) % width;
    place_line(editor, own_prompt && start < kPrompt.size() ? kPrompt.size() : start);
  };
  const auto ask_column = [&] {
    if (!keyboard || editor.origin_known || asked) return;
    show();  // the question comes after what was drawn
    const host::CursorColumn answer = console.ask_cursor_column();
    switch (answer.state) {
      case host::CursorColumn::cannot:
        if (own_prompt) place_line(editor, kPrompt.size());
        break;
      case host::CursorColumn::later: break;
      case host::CursorColumn::asked:
        asked = true;
        asked_at = editor.shown;
        break;
      case host::CursorColumn::known: take_column(answer.column, editor.shown); break;
    }
  };
  const auto shown_prompt = [&] {
    return own_prompt && editor.origin_known ? kPrompt : std::string_view{};
  };
  for (;;) {
    if (own_prompt) ask_column();
    const Key key = keyboard ? console.read_key()
                  : [&] {
                      const std::optional<std::uint8_t> byte = input.next();
                      return byte ? host::key_of_input_byte(*byte) : Key{Key::input_ended, {}};
                    }();
    if (!own_prompt && key.kind != Key::input_ended && key.kind != Key::cursor_report) {
      ask_column();
    }
    switch (key.kind) {
      case Key::enter:
        move_to_end(editor, screen);
        show();
        if (keyboard) console.end_typing();
        return;
      case Key::line_feed:
        break;  // a line ended by a line feed alone runs on into the next one
      case Key::break_key:
        move_to_end(editor, screen);
        show();
        report_break();
      case Key::input_ended:
        move_to_end(editor, screen);
        show();
        report_fatal_error(error::input_past_end, Step::read_name);
      case Key::typed:
        if (!type_character(editor, key.bytes, screen)) console.bell();
        break;
      case Key::suspend:
        console.suspend();
        break;
      case Key::cursor_report:
        if (asked) take_column(key.column, asked_at);
        asked = false;
        break;
      case Key::resumed:
        // The shell has written on the screen and ended its row: the prompt and the line again,
        // on the keyboard's screen, wherever standard output goes. An answer still due belongs
        // to the screen as it was.
        editor.origin = kPrompt.size();
        editor.origin_known = true;
        asked = false;
        redraw(editor, kPrompt, console.screen_width(), false, screen);
        break;
      case Key::resized:
        redraw(editor, shown_prompt(), console.screen_width(), true, screen);
        break;
      default:
        apply_key(editor, key.kind, screen);
        break;
    }
    show();
  }
}

// The line end after the accepted line; a redirected standard output receives the line itself.
// The keyboard's screen gets its line end first: a program that shows standard output on the
// same terminal (tee) then always writes below the typed line.
void end_accepted_line(host::Console& console, const std::string& line) {
  if (console.output_is_console()) {
    console.write_output(host::kLineEnd);
    return;
  }
  if (console.input_is_console()) {
    console.screen().line_end();
    console.screen().flush();
  }
  console.write_output(line);
  console.write_output(host::kLineEnd);
}

}  // namespace

std::optional<std::string> take_item(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\n')) ++at;
  if (at < line.size() && line[at] == '"') {
    const std::size_t closing = line.find('"', at + 1);
    if (closing == std::string_view::npos) return std::string(line.substr(at + 1));
    std::size_t after = closing + 1;
    while (after < line.size() && is_blank(line[after])) ++after;
    if (after != line.size()) return std::nullopt;
    return std::string(line.substr(at + 1, closing - at - 1));
  }
  const std::size_t comma = line.find(',', at);
  if (comma != std::string_view::npos) return std::nullopt;
  std::size_t stop = line.size();
  while (stop > at && is_blank(line[stop - 1])) --stop;
  return std::string(line.substr(at, stop - at));
}

std::string read_name(host::Console& console) {
  // The line's room is taken once, before the first prompt: typing never asks for memory.
  LineEditor editor;
  editor.line.reserve(kLongestLine + 4);
  InputBytes input(console);
  for (;;) {
    // Keys typed as soon as the prompt shows are read as keys, never echoed by the terminal.
    if (console.input_is_console()) console.begin_typing();
    console.write_output(kPrompt);
    read_line(console, input, editor);
    end_accepted_line(console, editor.line);
    try {
      if (std::optional<std::string> item = take_item(editor.line)) return std::move(*item);
    } catch (const std::bad_alloc&) {
      host::keep_memory_reserve();
      console.write_output(host::kLineEnd);
      console.write_output(kOutOfStringSpace);
    }
    console.write_output(host::kLineEnd);
    console.write_output(kRedo);
    console.write_output(host::kLineEnd);
  }
}

}  // namespace vespalun
