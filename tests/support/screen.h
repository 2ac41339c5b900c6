#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vespalun::testing {

// A terminal screen as an xterm-like terminal draws it, for the bytes the program writes: text
// with automatic wrapping (a character written in the last column wraps only when the next one
// comes; a wide character of two cells that would straddle the right edge goes to the next row,
// a combining mark onto the cell before the cursor), CR, LF, BS, BEL and the few control sequences of the line editor; and the cursor
// positioning, erasing in the line, cursor back and cursor hiding that Wine's console draws with.
class Screen {
 public:
  Screen(int columns, int rows);

  void feed(std::string_view bytes);

  // The row's characters up to its last non-blank one.
  std::string row(int index) const;
  // Every row up to the last one that holds anything or the cursor.
  std::vector<std::string> rows() const;
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  int bells() const { return bells_; }
  // Escape sequences and control bytes this model does not know, as they came.
  const std::string& unknown() const { return unknown_; }
  // What the terminal answers to the sequences fed so far (its cursor's report, ESC [ 6 n), for
  // the program's input; each answer is taken once.
  std::string take_answers();

 private:
  void put(std::string cell);
  void set(int column, std::string cell);
  void erase(int from_column);
  void line_feed();

  int columns_;
  int rows_;
  // One UTF-8 character with its marks, or a blank, per cell; "" for a wide character's second cell.
  std::vector<std::vector<std::string>> cells_;
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  bool wrap_pending_ = false;
  int bells_ = 0;
  std::string unknown_;
  std::string answers_;
  std::string pending_;  // an escape sequence or UTF-8 character not yet complete
};

}  // namespace vespalun::testing
