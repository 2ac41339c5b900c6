/*
 * Gathers the editor's text and cursor moves as bytes in one fixed buffer, handed to take() on a
 * flush or whenever it is full, so a sequence may reach take() in two parts.
 */
#include "host/vt_screen.h"

namespace vespalun::host {

void VtScreen::append(std::string_view bytes) {
  for (const char c : bytes) {
    if (size_ == pending_.size()) {
      take(pending());
      size_ = 0;
    }
    pending_[size_++] = c;
  }
}

void VtScreen::text(std::string_view bytes) { append(bytes); }

void VtScreen::line_end() { append(kLineEnd); }

void VtScreen::up(std::size_t rows) { move(rows, 'A'); }

void VtScreen::to_column(std::size_t column) {
  append("\r");
  right(column);
}

void VtScreen::left(std::size_t columns) { move(columns, 'D'); }

void VtScreen::right(std::size_t columns) { move(columns, 'C'); }

void VtScreen::move(std::size_t columns, char direction) {
  // Terminals read a count of 0 as 1, so no move must send nothing.
  if (columns == 0) return;
  append("\x1b[");
  append_number(columns);
  append({&direction, 1});
}

void VtScreen::clear_to_end() { append("\x1b[J"); }

void VtScreen::flush() {
  if (size_ > 0) take(pending());
  size_ = 0;
}

void VtScreen::take(std::string_view) {}

void VtScreen::append_number(std::size_t value) {
  // Room for the largest 64-bit value; digits come lowest first, so 407 is stored as 7, 0, 4 and
  // sent from the back.
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) append({&digits[--count], 1});
}

}  // namespace vespalun::host
