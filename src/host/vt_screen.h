#pragma once

#include <array>
#include <string>
#include <string_view>

#include "host/console.h"

namespace vespalun::host {

// The editor's screen work as a terminal's control sequences. Only these are emitted:
//   CR LF       a line end
//   CR          the first column, before a move to a column
//   ESC [ n A   cursor up n rows
//   ESC [ n C   cursor right n columns
//   ESC [ n D   cursor left n columns
//   ESC [ J     erase from the cursor to the end of the screen
class VtScreen : public EditorScreen {
 public:
  void text(std::string_view bytes) override;
  void line_end() override;
  void up(std::size_t rows) override;
  void to_column(std::size_t column) override;
  void left(std::size_t columns) override;
  void right(std::size_t columns) override;
  void clear_to_end() override;
  // Hands the sequences gathered so far to take() and forgets them.
  void flush() override;

  // What flush hands over; by default, nothing is kept.
  virtual void take(std::string_view sequences);
  std::string_view pending() const { return {pending_.data(), size_}; }

 private:
  void append(std::string_view bytes);
  void append_number(std::size_t value);
  void move(std::size_t count, char direction);
  // Room for a whole redraw of the longest line, without asking for memory while keys come.
  std::array<char, 2048> pending_{};
  std::size_t size_ = 0;
};

}  // namespace vespalun::host
