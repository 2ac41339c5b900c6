/*
 * Models a terminal's screen, so that tests can check what a person would see. feed() collects
 * escape sequences and UTF-8 characters in pending_, which carries them over from one call to the
 * next, and turns them into cursor moves, erasures and put() calls on a grid of cells. A blank
 * cell is a space, and an empty string marks the right half of a wide character. Replies to cursor
 * queries gather in answers_ until take_answers() fetches them, and what the model does not know
 * goes to unknown_.
 */
#include "support/screen.h"

#include <algorithm>
#include <cstdlib>

namespace vespalun::testing {
namespace {

// The length in bytes that a lead byte announces: 0xE4 gives 3. Bytes from 0x80 to 0xC1 cannot
// start a character and give 1, which makes feed() show U+FFFD.
std::size_t utf8_expected(unsigned char lead) {
  return lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The columns of a character as the tests' terminal draws the ones they type: two for the CJK,
// Hangul, fullwidth and emoji blocks, none for the combining marks. A rough rule of its own, so
// that the program's table is held against something else.
int columns_of(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return 1;
  // The mask keeps the lead byte's payload bits. For E4 B8 AD it is 0x0F, leaving 4; the next
  // bytes make that 0x138 and then 0x4E2D, a CJK character of two columns.
  char32_t p = lead & (0x7F >> character.size());
  for (std::size_t i = 1; i < character.size(); ++i) p = p << 6 | (character[i] & 0x3F);
  const auto in = [p](char32_t first, char32_t last) { return p >= first && p <= last; };
  if (in(0x0300, 0x036F) || in(0x1AB0, 0x1AFF) || in(0x1DC0, 0x1DFF) || in(0x20D0, 0x20FF) ||
      in(0xFE20, 0xFE2F)) {
    return 0;
  }
  if (in(0x1100, 0x115F) || in(0x2E80, 0x303E) || in(0x3041, 0x33FF) || in(0x3400, 0x4DBF) ||
      in(0x4E00, 0x9FFF) || in(0xA000, 0xA4CF) || in(0xAC00, 0xD7A3) || in(0xF900, 0xFAFF) ||
      in(0xFE30, 0xFE4F) || in(0xFF00, 0xFF60) || in(0xFFE0, 0xFFE6) || in(0x1F300, 0x1F64F) ||
      in(0x1F900, 0x1F9FF) || in(0x20000, 0x3FFFD)) {
    return 2;
  }
  return 1;
}

// Needs a complete sequence with nothing but digits between the bracket and the final letter,
// which feed() checks first.
int parameter(std::string_view sequence) {  // "ESC [ n X" -> n, 1 when absent
  const std::string_view digits = sequence.substr(2, sequence.size() - 3);
  if (digits.empty()) return 1;
  int value = 0;
  for (const char digit : digits) value = value * 10 + (digit - '0');
  return value;
}

}  // namespace

Screen::Screen(int columns, int rows)
    : columns_(columns), rows_(rows),
      cells_(static_cast<std::size_t>(rows), std::vector<std::string>(columns, " ")) {}

// On the bottom row the cursor stays and the grid scrolls: the top row is lost and a blank one is
// added. The column is left alone.
void Screen::line_feed() {
  if (cursor_row_ + 1 < rows_) {
    ++cursor_row_;
    return;
  }
  cells_.erase(cells_.begin());
  cells_.emplace_back(static_cast<std::size_t>(columns_), " ");
}

void Screen::set(int column, std::string cell) {
  std::vector<std::string>& row = cells_[cursor_row_];
  // A wide character half overwritten goes whole.
  if (row[column].empty() && column > 0) row[column - 1] = " ";
  // An empty cell to the right means that this column held the left half.
  if (column + 1 < columns_ && row[column + 1].empty()) row[column + 1] = " ";
  row[column] = std::move(cell);
}

void Screen::erase(int from_column) {
  std::vector<std::string>& row = cells_[cursor_row_];
  // Starting on a right half would leave its left half standing alone.
  if (row[from_column].empty() && from_column > 0) row[from_column - 1] = " ";
  std::fill(row.begin() + from_column, row.end(), " ");
}

void Screen::put(std::string cell) {
  // A wide character can never fit in a single column, so there each one counts as one.
  const int width = columns_ < 2 ? 1 : columns_of(cell);
  if (width == 0) {  // onto the character before the cursor; none before it: dropped
    // While a wrap is pending the cursor still stands on the last character written, not after it.
    int column = wrap_pending_ ? cursor_column_ : cursor_column_ - 1;
    // An empty cell is a right half; the text of that character is in the cell before it.
    if (column > 0 && cells_[cursor_row_][column].empty()) --column;
    if (column >= 0) cells_[cursor_row_][column] += cell;
    return;
  }
  // A wide character that would straddle the right edge goes to the start of the next row.
  if (wrap_pending_ || cursor_column_ + width > columns_) {
    cursor_column_ = 0;
    line_feed();
    wrap_pending_ = false;
  }
  set(cursor_column_, std::move(cell));
  if (width == 2) {
    // The right half may cover the left half of another wide character, whose own right half would
    // then be orphaned.
    if (cursor_column_ + 2 < columns_ && cells_[cursor_row_][cursor_column_ + 2].empty()) {
      cells_[cursor_row_][cursor_column_ + 2] = " ";
    }
    cells_[cursor_row_][cursor_column_ + 1] = "";
  }
  // With 80 columns, a narrow character at column 79 fails 80 < 80: the cursor stays and the wrap
  // waits for the next character. A full row followed by a line feed thus leaves no blank row
  // between.
  if (cursor_column_ + width < columns_) cursor_column_ += width;
  else {
    cursor_column_ = columns_ - 1;
    wrap_pending_ = true;
  }
}

void Screen::feed(std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!pending_.empty() && pending_[0] == '\x1b') {
      pending_.push_back(c);
      // The second byte decides: only a bracket opens a longer sequence, and any other pair is
      // unknown.
      if (pending_.size() == 2) {
        if (c != '[') {
          unknown_ += pending_;
          pending_.clear();
        }
        continue;
      }
      if (byte >= 0x20 && byte <= 0x3F) continue;  // parameters
      // The moved-from string has no guaranteed content, so it is cleared before the next byte
      // relies on it being empty.
      const std::string sequence = std::move(pending_);
      pending_.clear();
      const bool digits_only = std::all_of(sequence.begin() + 2, sequence.end() - 1,
                                           [](char d) { return d >= '0' && d <= '9'; });
      // A sequence with other parameter characters, such as "ESC [ ? 25 l", gets -1 and so matches
      // none of the counted moves.
      const int n = digits_only ? parameter(sequence) : -1;
      if (c == 'A' && n >= 0) {
        cursor_row_ = std::max(0, cursor_row_ - n);
        wrap_pending_ = false;
      } else if (c == 'C' && n >= 0) {
        cursor_column_ = std::min(columns_ - 1, cursor_column_ + n);
        wrap_pending_ = false;
      } else if (c == 'D' && n >= 0) {  // these four as a Windows console draws
        // An explicit zero moves one column here, while for A and C it moves nothing.
        cursor_column_ = std::max(0, cursor_column_ - std::max(n, 1));
        wrap_pending_ = false;
      } else if (c == 'K' && sequence == "\x1b[K") {
        erase(cursor_column_);
      } else if (c == 'H') {
        const std::size_t semicolon = sequence.find(';');
        // Positions count from 1: "ESC [ 5 ; 10 H" goes to row 4, column 9 of the grid. atoi stops
        // at the semicolon, and the clamp keeps a zero or too large value on the screen.
        const int row = semicolon == std::string::npos ? 1 : std::atoi(sequence.c_str() + 2);
        const int column = semicolon == std::string::npos ? 1 : std::atoi(sequence.c_str() + semicolon + 1);
        cursor_row_ = std::clamp(row - 1, 0, rows_ - 1);
        cursor_column_ = std::clamp(column - 1, 0, columns_ - 1);
        wrap_pending_ = false;
      } else if (sequence == "\x1b[6n") {  // where the cursor stands, counted from 1
        answers_ += "\x1b[" + std::to_string(cursor_row_ + 1) + ";" +
                    std::to_string(cursor_column_ + 1) + "R";
      } else if (sequence == "\x1b[?25l" || sequence == "\x1b[?25h") {
        // the cursor hidden and shown again
      } else if (c == 'J' && sequence == "\x1b[J") {
        erase(cursor_column_);
        for (int row = cursor_row_ + 1; row < rows_; ++row) {
          std::fill(cells_[row].begin(), cells_[row].end(), " ");
        }
      } else {
        unknown_ += sequence;
      }
      continue;
    }
    if (!pending_.empty()) {  // inside a UTF-8 character
      if (is_continuation(byte)) {
        pending_.push_back(c);
        if (pending_.size() == utf8_expected(static_cast<unsigned char>(pending_[0]))) {
          put(std::move(pending_));
          pending_.clear();
        }
        continue;
      }
      // No continue follows: the byte that broke the character off is then handled in its own
      // right.
      pending_.clear();
      put("\xEF\xBF\xBD");  // the incomplete character shows as U+FFFD
    }
    if (byte == 0x1B) {
      pending_.push_back(c);
    } else if (byte == '\r') {
      cursor_column_ = 0;
      wrap_pending_ = false;
    } else if (byte == '\n') {
      line_feed();
      wrap_pending_ = false;
    } else if (byte == '\b') {
      cursor_column_ = std::max(0, cursor_column_ - 1);
      wrap_pending_ = false;
    } else if (byte == 0x07) {
      ++bells_;
    } else if (byte < 0x20 || byte == 0x7F) {
      unknown_.push_back(c);
    } else if (byte < 0x80) {
      put(std::string(1, c));
    } else if (utf8_expected(byte) > 1) {
      pending_.push_back(c);
    } else {
      put("\xEF\xBF\xBD");
    }
  }
}

// Cuts trailing blanks, whether written or never touched. The empty right half of a wide character
// is no blank, so the character before it stays.
std::string Screen::row(int index) const {
  std::size_t last = cells_[index].size();
  while (last > 0 && cells_[index][last - 1] == " ") --last;
  std::string text;
  for (std::size_t column = 0; column < last; ++column) text += cells_[index][column];
  return text;
}

// Goes down to the cursor's row or the last row with text, whichever is lower, so blank rows above
// the cursor are kept.
std::vector<std::string> Screen::rows() const {
  int last = cursor_row_;
  for (int index = 0; index < rows_; ++index) {
    if (!row(index).empty()) last = std::max(last, index);
  }
  std::vector<std::string> all;
  for (int index = 0; index <= last; ++index) all.push_back(row(index));
  return all;
}

// Hands over each answer only once; otherwise the terminal would reply again to an old question.
std::string Screen::take_answers() {
  std::string answers = std::move(answers_);
  answers_.clear();
  return answers;
}

}  // namespace vespalun::testing
