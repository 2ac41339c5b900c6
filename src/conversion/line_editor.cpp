// Screen work of the line editor, and nothing else: text, a line end (after a row filled to its
// end, the prompt's own included), up n rows, to a column, clear to the end of the screen.
// A character takes the columns a terminal gives it: two for a wide one, which the terminal
// draws at the start of the next row where it would straddle the right edge, none for a
// combining mark (a mark that starts the line is drawn on a blank of its own); the first bytes
// of an incomplete character take one, a control byte shows as a blank.
#include "conversion/line_editor.h"

#include <algorithm>

#include "conversion/character_width.h"
#include "host/utf8.h"

namespace vespalun {
namespace {

// The length of the UTF-8 character at `at`. A byte that starts none stands alone; the first
// bytes of an incomplete character stand together, as the terminal shows them in one column.
std::size_t utf8_length(std::string_view line, std::size_t at) {
  const std::size_t expected = host::utf8_lead_length(static_cast<unsigned char>(line[at]));
  std::size_t length = 1;
  while (length < expected && at + length < line.size() &&
         host::is_utf8_continuation(static_cast<unsigned char>(line[at + length]))) {
    ++length;
  }
  return length;
}

// Whether the line ends with the first bytes of a UTF-8 character, which the terminal holds
// until the rest of it comes.
bool ends_inside_character(std::string_view line) {
  for (std::size_t back = 1; back <= 3 && back <= line.size(); ++back) {
    const auto byte = static_cast<unsigned char>(line[line.size() - back]);
    if (!host::is_utf8_continuation(byte)) return host::utf8_lead_length(byte) > back;
  }
  return false;
}

// The columns of the character of `length` bytes at `at`: a byte alone, or the first bytes of
// an incomplete character, take one.
int columns_of(std::string_view line, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(line[at]);
  if (length == 1 || length != host::utf8_lead_length(lead)) return 1;
  char32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    point = point << 6 | (static_cast<unsigned char>(line[at + i]) & 0x3F);
  }
  return character_columns(point);
}

bool is_mark(std::string_view line, std::size_t at) {
  return columns_of(line, at, utf8_length(line, at)) == 0;
}

// What one editing key acts on: a character from the keyboard, with the marks that follow it;
// a byte from a file.
std::size_t character_length(const LineEditor& editor, std::size_t at) {
  if (!editor.whole_characters) return 1;
  std::size_t end = at + utf8_length(editor.line, at);
  while (end < editor.line.size() && is_mark(editor.line, end)) end += utf8_length(editor.line, end);
  return end - at;
}

std::size_t previous_boundary(const LineEditor& editor, std::size_t at) {
  std::size_t boundary = 0;
  for (std::size_t i = 0; i < at; i += character_length(editor, i)) boundary = i;
  return boundary;
}

// The screen cell, counted from the first column of the prompt's first row, where the character
// at byte `at` starts, or where the line ends: the terminal shows a UTF-8 character as one,
// however its bytes came.
std::size_t cell_of(const LineEditor& editor, std::size_t at) {
  std::size_t cell = editor.origin;
  for (std::size_t i = 0; i < editor.line.size();) {
    const std::size_t length = utf8_length(editor.line, i);
    const int columns = editor.width < 2 || i == 0 ? std::max(columns_of(editor.line, i, length), 1)
                                                    : columns_of(editor.line, i, length);
    if (columns == 2 && cell % editor.width == editor.width - 1) ++cell;
    if (i >= at) return cell;
    cell += static_cast<std::size_t>(columns);
    i += length;
  }
  return cell;
}

void show(std::string_view bytes, host::EditorScreen& screen) {
  char shown[kLongestLine + 1];
  std::size_t count = 0;
  if (!bytes.empty() && is_mark(bytes, 0)) shown[count++] = ' ';
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    shown[count++] = byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  screen.text({shown, count});
}

void move_up(std::size_t rows, host::EditorScreen& screen) {
  if (rows > 0) screen.up(rows);
}

std::size_t row_of(const LineEditor& editor, std::size_t cell) {
  return cell / editor.width - editor.origin / editor.width;
}

// A prompt that fills its row leaves the terminal's cursor in that row's last column until
// something more is written: the line starts on the next row, so go there first.
void begin_drawing(LineEditor& editor, host::EditorScreen& screen) {
  if (editor.drawn) return;
  editor.drawn = true;
  if (editor.origin > 0 && editor.origin % editor.width == 0) screen.line_end();
}

// Along the screen cursor's row, from the column of cell `from` to that of cell `to`.
void along_row(const LineEditor& editor, std::size_t from, std::size_t to,
               host::EditorScreen& screen) {
  const std::size_t column = to % editor.width;
  if (editor.origin_known) {
    screen.to_column(column);
  } else if (column < from % editor.width) {
    screen.left(from % editor.width - column);
  } else {
    screen.right(column - from % editor.width);
  }
}

// Redraws the line from its start and puts the screen cursor at the editor's cursor.
void refresh(LineEditor& editor, host::EditorScreen& screen) {
  begin_drawing(editor, screen);
  move_up(row_of(editor, editor.origin + editor.shown), screen);
  along_row(editor, editor.origin + editor.shown, editor.origin, screen);
  screen.clear_to_end();
  show(editor.line, screen);
  const std::size_t end = cell_of(editor, editor.line.size());
  if (end > editor.origin && end % editor.width == 0) screen.line_end();
  const std::size_t at = cell_of(editor, editor.cursor);
  move_up(row_of(editor, end) - row_of(editor, at), screen);
  along_row(editor, end, at, screen);
  editor.shown = at - editor.origin;
}

}  // namespace

bool type_character(LineEditor& editor, std::string_view character, host::EditorScreen& screen) {
  const bool at_end = editor.cursor == editor.line.size();
  // A mark goes onto the character before it, whether inserting or overwriting.
  const bool mark = editor.whole_characters && is_mark(character, 0);
  const std::size_t replaced =
      editor.overwriting && !at_end && !mark ? character_length(editor, editor.cursor) : 0;
  if (editor.line.size() - replaced + character.size() > kLongestLine) return false;
  const bool joins_previous = ends_inside_character(editor.line);
  editor.line.replace(editor.cursor, replaced, character);
  editor.cursor += character.size();
  // The cursor never stands between a character and its marks.
  while (editor.whole_characters && editor.cursor < editor.line.size() &&
         is_mark(editor.line, editor.cursor)) {
    editor.cursor += utf8_length(editor.line, editor.cursor);
  }
  // Typing a whole character at the end only adds it, as a terminal's own echo would. Pieces of
  // a character (bytes from a file) are drawn again with the line, so that the terminal never
  // holds half a character when the cursor moves; so are marks, which a terminal puts on the
  // character before the cursor, wherever that stands.
  const auto lead = static_cast<unsigned char>(character[0]);
  const bool whole = utf8_length(character, 0) == character.size() &&
                     host::utf8_lead_length(lead) == character.size();
  if (!at_end || joins_previous || !whole || mark) {
    refresh(editor, screen);
    return true;
  }
  begin_drawing(editor, screen);
  show(character, screen);
  const std::size_t end = cell_of(editor, editor.line.size());
  if (end % editor.width == 0) screen.line_end();
  editor.shown = end - editor.origin;
  return true;
}

void apply_key(LineEditor& editor, host::Key::Kind key, host::EditorScreen& screen) {
  const std::size_t size = editor.line.size();
  switch (key) {
    case host::Key::backspace:
      if (editor.cursor == 0) return;
      {
        const std::size_t start = previous_boundary(editor, editor.cursor);
        editor.line.erase(start, editor.cursor - start);
        editor.cursor = start;
      }
      break;
    case host::Key::delete_key:
      if (editor.cursor == size) return;
      editor.line.erase(editor.cursor, character_length(editor, editor.cursor));
      break;
    case host::Key::left:
      if (editor.cursor == 0) return;
      editor.cursor = previous_boundary(editor, editor.cursor);
      break;
    case host::Key::right:
      if (editor.cursor == size) return;
      editor.cursor += character_length(editor, editor.cursor);
      break;
    case host::Key::home:
      if (editor.cursor == 0) return;
      editor.cursor = 0;
      break;
    case host::Key::end:
      if (editor.cursor == size) return;
      editor.cursor = size;
      break;
    case host::Key::insert:
      editor.overwriting = !editor.overwriting;
      return;
    case host::Key::erase_line:
      if (size == 0) return;
      editor.line.clear();
      editor.cursor = 0;
      break;
    case host::Key::erase_to_end:
      if (editor.cursor == size) return;
      editor.line.erase(editor.cursor);
      break;
    default:
      return;
  }
  refresh(editor, screen);
}

void move_to_end(LineEditor& editor, host::EditorScreen& screen) {
  apply_key(editor, host::Key::end, screen);
}

void place_line(LineEditor& editor, std::size_t origin) {
  editor.origin = origin;
  editor.origin_known = true;
}

void redraw(LineEditor& editor, std::string_view prompt, std::size_t width, bool in_place,
            host::EditorScreen& screen) {
  // To the prompt's first row where the prompt is drawn again, else to the line's start.
  const std::size_t cell = editor.origin + editor.shown;
  if (in_place) move_up(prompt.empty() ? row_of(editor, cell) : cell / editor.width, screen);
  if (!editor.origin_known) along_row(editor, cell, editor.origin, screen);
  editor.width = width;
  editor.shown = 0;
  // A prompt that another program showed stays as it stands; so does what stands before it.
  if (!prompt.empty()) {
    const std::size_t lead = editor.origin >= prompt.size() ? editor.origin - prompt.size() : 0;
    screen.to_column(lead);
    screen.clear_to_end();
    screen.text(prompt);
    editor.origin = lead + prompt.size();
  }
  editor.drawn = false;
  refresh(editor, screen);
}

}  // namespace vespalun
