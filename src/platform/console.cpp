// The text screen model: window-bound output with wrap and scroll of the window alone, raw
// output across the whole screen, one cursor for both. Knows nothing of terminals.
#include "console.h"

#include <algorithm>

#include "cp437.h"

namespace sigzeit::pc {

// Turns console calls into character cells held in memory, which readers fetch as a copy. Window,
// colour attribute and cursor persist between calls, and cputs and puts_raw move the same cursor.
// Console's methods take the mutex themselves, while the helpers ending in _locked rely on the
// caller holding it. Changes raise a total counter and, for cell contents, a counter per row, so a
// reader can tell which rows to redraw.
std::string Screen::row_text(int y) const {
  std::string s;
  s.reserve(screen_columns);
  for (int x = 1; x <= screen_columns; ++x) s += cp437_glyph_utf8(at(x, y).ch);
  return s;
}

std::string Screen::text() const {
  std::string s;
  for (int y = 1; y <= screen_rows; ++y) {
    s += row_text(y);
    s += '\n';
  }
  return s;
}

Console::Console() {
  reset();
}

// The generation counters keep rising instead of restarting, so a reader sees every row as
// changed.
void Console::reset() {
  std::lock_guard lock(mutex_);
  attr_ = 0x07;
  screen_.cells.fill(Cell{' ', attr_});
  screen_.cursor_x = 1;
  screen_.cursor_y = 1;
  screen_.cursor_visible = true;
  left_ = 1;
  top_ = 1;
  right_ = screen_columns;
  bottom_ = screen_rows;
  for (int y = 1; y <= screen_rows; ++y) touch_locked(y);
}

// A rectangle that is reversed or leaves the screen is ignored whole: the old window and cursor
// stay.
void Console::window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > screen_columns || bottom > screen_rows || left > right ||
      top > bottom)
    return;
  std::lock_guard lock(mutex_);
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  screen_.cursor_x = left;
  screen_.cursor_y = top;
  ++generation_;
}

void Console::clrscr() {
  std::lock_guard lock(mutex_);
  for (int y = top_; y <= bottom_; ++y) {
    std::fill_n(&screen_.at(left_, y), right_ - left_ + 1, Cell{' ', attr_});
    touch_locked(y);
  }
  screen_.cursor_x = left_;
  screen_.cursor_y = top_;
}

void Console::textcolor(int color) {
  std::lock_guard lock(mutex_);
  // Colour sits in the low four bits, background in bits 4 to 6: from 0x07, textcolor(4) gives
  // 0x04 and textbackground(7) then 0x74.
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (color & 0x0F));
}

void Console::textbackground(int color) {
  std::lock_guard lock(mutex_);
  attr_ = static_cast<std::uint8_t>((attr_ & 0x0F) | ((color & 0x07) << 4));
}

void Console::gotoxy(int x, int y) {
  std::lock_guard lock(mutex_);
  // Coordinates count from the window's corner: in window(20, 2, 79, 2), gotoxy(59, 1) lands on
  // screen column 78. Positions outside leave the cursor alone.
  if (x < 1 || y < 1 || x > right_ - left_ + 1 || y > bottom_ - top_ + 1) return;
  screen_.cursor_x = left_ + x - 1;
  screen_.cursor_y = top_ + y - 1;
  ++generation_;
}

void Console::set_cursor_type(int kind) {
  std::lock_guard lock(mutex_);
  screen_.cursor_visible = kind != 0;
  ++generation_;
}

void Console::cputs(std::string_view cp437) {
  std::lock_guard lock(mutex_);
  int& x = screen_.cursor_x;
  int& y = screen_.cursor_y;
  // puts_raw ignores the window and may have left the cursor outside it.
  if (x < left_ || x > right_ || y < top_ || y > bottom_) {
    x = left_;
    y = top_;
  }
  for (const char c : cp437) {
    if (c == '\r') {
      x = left_;
    } else if (c == '\n') {
      ++y;
    } else {
      screen_.at(x, y) = Cell{static_cast<std::uint8_t>(c), attr_};
      touch_locked(y);
      // Wraps as soon as the last column is filled, so filling a one-row window to its end scrolls
      // the text away.
      if (++x > right_) {
        x = left_;
        ++y;
      }
    }
    if (y > bottom_) {
      scroll_window_locked();
      y = bottom_;
    }
  }
  ++generation_;
}

void Console::puts_raw(std::string_view cp437) {
  std::lock_guard lock(mutex_);
  int& x = screen_.cursor_x;
  int& y = screen_.cursor_y;
  for (const char c : cp437) {
    if (c == '\r') {
      // Unlike in cputs, a line feed here also returns to column 1.
      x = 1;
    } else if (c == '\n') {
      x = 1;
      ++y;
    } else {
      // Replaces the character only; the cell keeps its colours.
      screen_.at(x, y).ch = static_cast<std::uint8_t>(c);
      touch_locked(y);
      if (++x > screen_columns) {
        x = 1;
        ++y;
      }
    }
    if (y > screen_rows) {
      // The whole screen moves up; the new last row is blank in the old last row's colours.
      std::copy(screen_.cells.begin() + screen_columns, screen_.cells.end(), screen_.cells.begin());
      for (int col = 1; col <= screen_columns; ++col) screen_.at(col, screen_rows).ch = ' ';
      for (int row = 1; row <= screen_rows; ++row) touch_locked(row);
      y = screen_rows;
    }
  }
  ++generation_;
}

Screen Console::snapshot() const {
  std::lock_guard lock(mutex_);
  return screen_;
}

std::uint64_t Console::row_generation(int y) const {
  std::lock_guard lock(mutex_);
  if (y < 1 || y > screen_rows) return 0;
  return row_generation_[static_cast<std::size_t>(y - 1)];
}

std::uint64_t Console::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void Console::scroll_window_locked() {
  const int width = right_ - left_ + 1;
  // Runs from the top so that each row is copied before it is overwritten; a one-row window skips
  // this and is just blanked.
  for (int y = top_; y < bottom_; ++y) {
    std::copy_n(&screen_.at(left_, y + 1), width, &screen_.at(left_, y));
    touch_locked(y);
  }
  std::fill_n(&screen_.at(left_, bottom_), width, Cell{' ', attr_});
  touch_locked(bottom_);
}

void Console::touch_locked(int y) {
  ++row_generation_[static_cast<std::size_t>(y - 1)];
  ++generation_;
}

}  // namespace sigzeit::pc
