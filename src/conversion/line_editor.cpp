// Screen output of the line editor. Only these sequences are emitted:
//   CR          cursor to the first column of its row
//   CR LF       cursor to the first column of the next row (after a row filled to its end,
//               the prompt's own included)
//   ESC [ n A   cursor up n rows
//   ESC [ n C   cursor right n columns
//   ESC [ J     erase from the cursor to the end of the screen
// Every character takes one column, the first bytes of an incomplete one too; a control byte
// shows as a blank.
#include "conversion/line_editor.h"

namespace vespalun {
namespace {

// The bytes of the UTF-8 character that lead starts; 1 for a byte that starts none.
std::size_t utf8_expected(unsigned char lead) {
  return lead >= 0xF0 && lead <= 0xF4 ? 4
         : lead >= 0xE0 && lead < 0xF0 ? 3
         : lead >= 0xC2 && lead < 0xE0 ? 2
                                       : 1;
}

// The length of the UTF-8 character at `at`. A byte that starts none stands alone; the first
// bytes of an incomplete character stand together, as the terminal shows them in one column.
std::size_t utf8_length(std::string_view line, std::size_t at) {
  const std::size_t expected = utf8_expected(static_cast<unsigned char>(line[at]));
  std::size_t length = 1;
  while (length < expected && at + length < line.size() &&
         (static_cast<unsigned char>(line[at + length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

// Whether the line ends with the first bytes of a UTF-8 character, which the terminal holds
// until the rest of it comes.
bool ends_inside_character(std::string_view line) {
  for (std::size_t back = 1; back <= 3 && back <= line.size(); ++back) {
    const auto byte = static_cast<unsigned char>(line[line.size() - back]);
    if ((byte & 0xC0) != 0x80) return utf8_expected(byte) > back;
  }
  return false;
}

// What one editing key acts on: a character from the keyboard, a byte from a file.
std::size_t character_length(const LineEditor& editor, std::size_t at) {
  return editor.whole_characters ? utf8_length(editor.line, at) : 1;
}

std::size_t previous_boundary(const LineEditor& editor, std::size_t at) {
  std::size_t boundary = 0;
  for (std::size_t i = 0; i < at; i += character_length(editor, i)) boundary = i;
  return boundary;
}

// The terminal shows a UTF-8 character in one column, however its bytes came.
std::size_t columns_before(const LineEditor& editor, std::size_t at) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < at; i += utf8_length(editor.line, i)) ++columns;
  return columns;
}

void show(std::string_view bytes, std::string& screen) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    screen.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
  }
}

void move_up(std::size_t rows, std::string& screen) {
  if (rows > 0) screen += "\x1b[" + std::to_string(rows) + "A";
}

void move_to_column(std::size_t column, std::string& screen) {
  screen += '\r';
  if (column > 0) screen += "\x1b[" + std::to_string(column) + "C";
}

std::size_t row_of(const LineEditor& editor, std::size_t columns) {
  return (editor.origin + columns) / editor.width - editor.origin / editor.width;
}

// A prompt that fills its row leaves the terminal's cursor in that row's last column until
// something more is written: the line starts on the next row, so go there first.
void begin_drawing(LineEditor& editor, std::string& screen) {
  if (editor.drawn) return;
  editor.drawn = true;
  if (editor.origin > 0 && editor.origin % editor.width == 0) screen += "\r\n";
}

// Redraws the line from its start and puts the screen cursor at the editor's cursor.
void refresh(LineEditor& editor, std::string& screen) {
  begin_drawing(editor, screen);
  move_up(editor.shown_row, screen);
  move_to_column(editor.origin % editor.width, screen);
  screen += "\x1b[J";
  show(editor.line, screen);
  const std::size_t end = columns_before(editor, editor.line.size());
  if (end > 0 && (editor.origin + end) % editor.width == 0) screen += "\r\n";
  const std::size_t at = columns_before(editor, editor.cursor);
  move_up(row_of(editor, end) - row_of(editor, at), screen);
  move_to_column((editor.origin + at) % editor.width, screen);
  editor.shown_row = row_of(editor, at);
}

}  // namespace

bool type_character(LineEditor& editor, std::string_view character, std::string& screen) {
  const bool at_end = editor.cursor == editor.line.size();
  const std::size_t replaced =
      editor.overwriting && !at_end ? character_length(editor, editor.cursor) : 0;
  if (editor.line.size() - replaced + character.size() > kLongestLine) return false;
  const bool joins_previous = ends_inside_character(editor.line);
  editor.line.replace(editor.cursor, replaced, character);
  editor.cursor += character.size();
  // Typing a whole character at the end only adds it, as a terminal's own echo would. Pieces of
  // a character (bytes from a file) are drawn again with the line, so that the terminal never
  // holds half a character when the cursor moves.
  const bool whole = utf8_length(character, 0) == character.size() &&
                     utf8_expected(static_cast<unsigned char>(character[0])) == character.size();
  if (!at_end || joins_previous || !whole) {
    refresh(editor, screen);
    return true;
  }
  begin_drawing(editor, screen);
  show(character, screen);
  const std::size_t end = columns_before(editor, editor.line.size());
  if ((editor.origin + end) % editor.width == 0) screen += "\r\n";
  editor.shown_row = row_of(editor, end);
  return true;
}

void apply_key(LineEditor& editor, host::Key::Kind key, std::string& screen) {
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

void move_to_end(LineEditor& editor, std::string& screen) {
  apply_key(editor, host::Key::end, screen);
}

}  // namespace vespalun
