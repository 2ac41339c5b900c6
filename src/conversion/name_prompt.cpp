#include "conversion/name_prompt.h"

#include <new>

#include "conversion/line_editor.h"
#include "failure/fatal_error.h"
#include "host/console.h"

namespace vespalun {
namespace {

namespace console = host::console;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kRedo = "Redo from start";
constexpr std::string_view kOutOfStringSpace = "Out of string space";
constexpr char kBell = 0x07;

bool is_blank(char c) { return c == ' '; }

// A byte of a redirected standard input stands for the key that gives it.
host::Key key_of_byte(std::optional<std::uint8_t> byte) {
  if (!byte) return {host::Key::input_ended, {}};
  const std::string bytes(1, static_cast<char>(*byte));
  if (*byte >= 0x20) return {host::Key::typed, bytes};
  return {host::control_key(*byte), bytes};
}

void show(const std::string& screen) {
  if (!screen.empty() && console::has_screen()) console::write_screen(screen);
}

// Reads one line from the keyboard or a redirected standard input; returns it when accepted.
std::string read_line() {
  const bool keyboard = console::input_is_console();
  LineEditor editor;
  editor.whole_characters = keyboard;
  editor.origin = console::screen_is_output() ? kPrompt.size() : 0;
  editor.width = static_cast<std::size_t>(console::screen_width());
  if (keyboard) console::begin_typing();
  for (;;) {
    const host::Key key = keyboard ? console::read_key() : key_of_byte(console::read_input_byte());
    std::string screen;
    switch (key.kind) {
      case host::Key::enter:
        move_to_end(editor, screen);
        show(screen);
        if (keyboard) console::end_typing();
        return editor.line;
      case host::Key::line_feed:
        break;  // a line ended by a line feed alone runs on into the next one
      case host::Key::break_key:
        move_to_end(editor, screen);
        show(screen);
        report_break();
      case host::Key::input_ended:
        move_to_end(editor, screen);
        show(screen);
        report_fatal_error(error::input_past_end, Step::read_name);
      case host::Key::typed:
        if (!type_character(editor, key.bytes, screen)) console::write_output({&kBell, 1});
        break;
      default:
        apply_key(editor, key.kind, screen);
        break;
    }
    show(screen);
  }
}

// The line end after the accepted line; a redirected standard output receives the line itself.
void end_accepted_line(const std::string& line) {
  if (console::output_is_console()) {
    console::write_output(kLineEnd);
    return;
  }
  console::write_output(line);
  console::write_output(kLineEnd);
  if (console::input_is_console()) console::write_screen(kLineEnd);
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

std::string read_name() {
  for (;;) {
    console::write_output(kPrompt);
    const std::string line = read_line();
    end_accepted_line(line);
    try {
      if (std::optional<std::string> item = take_item(line)) return std::move(*item);
    } catch (const std::bad_alloc&) {
      console::write_output(kLineEnd);
      console::write_output(kOutOfStringSpace);
    }
    console::write_output(kLineEnd);
    console::write_output(kRedo);
    console::write_output(kLineEnd);
  }
}

}  // namespace vespalun
