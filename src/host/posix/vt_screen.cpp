/*
 * Gathers text and VT escape sequences in pending_ until flush hands them to take in one piece.
 */
#include "host/posix/vt_screen.h"

namespace vespalun::host::posix {

// Room for a whole redraw of the longest line, taken before the first key.
VtScreen::VtScreen() { pending_.reserve(1024); }

void VtScreen::text(std::string_view bytes) { pending_ += bytes; }

void VtScreen::line_end() { pending_ += "\r\n"; }

void VtScreen::up(std::size_t rows) {
  // Terminals read a count of 0 as 1, which would still move a row.
  if (rows == 0) return;
  pending_ += "\x1b[";
  append_number(rows);
  pending_ += 'A';
}

void VtScreen::to_column(std::size_t column) {
  // Columns count from 0: 5 becomes a return, then ESC[5C.
  pending_ += '\r';
  if (column == 0) return;
  pending_ += "\x1b[";
  append_number(column);
  pending_ += 'C';
}

void VtScreen::clear_to_end() { pending_ += "\x1b[J"; }

void VtScreen::flush() {
  if (!pending_.empty()) take(pending_);
  pending_.clear();
}

void VtScreen::take(std::string_view) {}

void VtScreen::append_number(std::size_t value) {
  // Fits the largest 64-bit value; 120 is stored as 0, 2, 1 and appended backwards.
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) pending_ += digits[--count];
}

}  // namespace vespalun::host::posix
