// Screen work of the line editor, and nothing else: text, a line end (after a row filled to its
// end, the prompt's own included), up n rows, to a column, clear to the end of the screen.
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

void show(std::string_view bytes, host::EditorScreen& screen) {
  char shown[kLongestLine];
  std::size_t count = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    shown[count++] = byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  screen.text({shown, count});
}

void move_up(std::size_t rows, host::EditorScreen& screen) {
  if (rows > 0) screen.up(rows);
}

std::size_t row_of(const LineEditor& editor, std::size_t columns) {
  return (editor.origin + columns) / editor.width - editor.origin / editor.width;
}

// A prompt that fills its row leaves the terminal's cursor in that row's last column until
// something more is written: the line starts on the next row, so go there first.
void begin_drawing(LineEditor& editor, host::EditorScreen& screen) {
  if (editor.drawn) return;
  editor.drawn = true;
  if (editor.origin > 0 && editor.origin % editor.width == 0) screen.line_end();
}

// Redraws the line from its start and puts the screen cursor at the editor's cursor.
void refresh(LineEditor& editor, host::EditorScreen& screen) {
  begin_drawing(editor, screen);
  move_up(editor.shown_row, screen);
  screen.to_column(editor.origin % editor.width);
  screen.clear_to_end();
  show(editor.line, screen);
  const std::size_t end = columns_before(editor, editor.line.size());
  if (end > 0 && (editor.origin + end) % editor.width == 0) screen.line_end();
  const std::size_t at = columns_before(editor, editor.cursor);
  move_up(row_of(editor, end) - row_of(editor, at), screen);
  screen.to_column((editor.origin + at) % editor.width);
  editor.shown_row = row_of(editor, at);
}

}  // namespace

bool type_character(LineEditor& editor, std::string_view character, host::EditorScreen& screen) {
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
  if ((editor.origin + end) % editor.width == 0) screen.line_end();
  editor.shown_row = row_of(editor, end);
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

void redraw(LineEditor& editor, std::string_view prompt, std::size_t width, bool in_place,
            host::EditorScreen& screen) {
  if (in_place) move_up(editor.shown_row + editor.origin / editor.width, screen);
  editor.width = width;
  screen.to_column(0);
  screen.clear_to_end();
  if (editor.origin > 0) screen.text(prompt.substr(0, editor.origin));
  editor.shown_row = 0;
  editor.drawn = false;
  refresh(editor, screen);
}

}  // namespace vespalun
