#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/console.h"
#include "host/keys.h"

namespace vespalun {

inline constexpr std::size_t kLongestLine = 255;

// The line being typed and how it stands on the screen. Each operation edits the line and
// tells screen what shows the change; nothing else is kept.
struct LineEditor {
  std::string line;
  std::size_t cursor = 0;        // a byte offset into line, on a character boundary
  bool overwriting = false;
  bool whole_characters = true;  // a UTF-8 character is one character; bytes alone from a file
  // The screen cell where the line starts, counted from the first column of the prompt's first
  // row. Where it is not known, it is presumed for the rows' ends, and the cursor moves along
  // its row from where it stands: it never goes left of the line.
  std::size_t origin = 0;
  bool origin_known = true;
  std::size_t width = host::kDefaultScreenWidth;  // the screen's columns
  std::size_t shown = 0;         // the screen cursor's cell, counted from the line's start
  bool drawn = false;            // whether anything of the line has been drawn yet
};

// Types one character (one or more bytes) at the cursor. False: the line would grow past
// kLongestLine, and it is left as it was.
bool type_character(LineEditor& editor, std::string_view character, host::EditorScreen& screen);
// Every other editing key; Enter, the break and the end of input are the caller's.
void apply_key(LineEditor& editor, host::Key::Kind key, host::EditorScreen& screen);
void move_to_end(LineEditor& editor, host::EditorScreen& screen);
// The screen cell where the line starts, learnt: the editor moves to columns from then on.
void place_line(LineEditor& editor, std::size_t origin);
// Draws the prompt and the line anew at width, from the prompt's first row where in_place, else
// from the cursor's row: the screen was changed under them. An empty prompt is one the editor
// does not draw (another program showed it, or the line's column is not known): the line alone
// is drawn, from its origin.
void redraw(LineEditor& editor, std::string_view prompt, std::size_t width, bool in_place,
            host::EditorScreen& screen);

}  // namespace vespalun
