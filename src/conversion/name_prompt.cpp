#include "conversion/name_prompt.h"

#include <new>

#include "conversion/line_editor.h"
#include "failure/fatal_error.h"
#include "host/reserve.h"

namespace vespalun {
namespace {

using host::Key;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kRedo = "Redo from start";
constexpr std::string_view kOutOfStringSpace = "Out of string space";

bool is_blank(char c) { return c == ' '; }

// Reads one line from the keyboard or a redirected standard input into editor.line; returns
// once it is accepted.
void read_line(host::Console& console, LineEditor& editor) {
  const bool keyboard = console.input_is_console();
  host::EditorScreen& screen = console.screen();
  const auto show = [&] { screen.flush(); };
  editor.line.clear();
  editor.cursor = 0;
  editor.overwriting = false;
  editor.shown_row = 0;
  editor.drawn = false;
  editor.whole_characters = keyboard;
  editor.origin = console.screen_is_output() ? kPrompt.size() : 0;
  editor.width = console.screen_width();
  for (;;) {
    const Key key = keyboard ? console.read_key()
                  : [&] {
                      const std::optional<std::uint8_t> byte = console.read_input_byte();
                      return byte ? host::key_of_input_byte(*byte) : Key{Key::input_ended, {}};
                    }();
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
      case Key::resized:
      case Key::resumed:
        redraw(editor, kPrompt, console.screen_width(), key.kind == Key::resized, screen);
        break;
      default:
        apply_key(editor, key.kind, screen);
        break;
    }
    show();
  }
}

// The line end after the accepted line; a redirected standard output receives the line itself.
void end_accepted_line(host::Console& console, const std::string& line) {
  if (console.output_is_console()) {
    console.write_output(kLineEnd);
    return;
  }
  console.write_output(line);
  console.write_output(kLineEnd);
  if (console.input_is_console()) {
    console.screen().line_end();
    console.screen().flush();
  }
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
  for (;;) {
    // Keys typed as soon as the prompt shows are read as keys, never echoed by the terminal.
    if (console.input_is_console()) console.begin_typing();
    console.write_output(kPrompt);
    read_line(console, editor);
    end_accepted_line(console, editor.line);
    try {
      if (std::optional<std::string> item = take_item(editor.line)) return std::move(*item);
    } catch (const std::bad_alloc&) {
      host::keep_memory_reserve();
      console.write_output(kLineEnd);
      console.write_output(kOutOfStringSpace);
    }
    console.write_output(kLineEnd);
    console.write_output(kRedo);
    console.write_output(kLineEnd);
  }
}

}  // namespace vespalun
