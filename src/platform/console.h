// The 80 x 25 colour text screen: one code page 437 byte and one attribute per cell, the
// window, the cursor and the colours. Knows nothing of terminals; a front end draws it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace sigzeit::pc {

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;  // bits 0-3 text colour, bits 4-6 background
  bool operator==(const Cell&) const = default;
};

struct Screen {
  std::array<Cell, screen_columns * screen_rows> cells{};
  int cursor_x = 1;  // 1-based screen column
  int cursor_y = 1;  // 1-based screen row
  bool cursor_visible = true;
  Cell& at(int x, int y) { return cells[(y - 1) * screen_columns + (x - 1)]; }
  const Cell& at(int x, int y) const { return cells[(y - 1) * screen_columns + (x - 1)]; }
  // Row y (1-based) as UTF-8 text, every cell's glyph, trailing blanks kept.
  std::string row_text(int y) const;
  // The whole screen as 25 lines of UTF-8 text, each ended by "\n".
  std::string text() const;
};

class Console {
 public:
  Console();
  void reset();  // blank screen light grey on black, whole-screen window, cursor home, visible

  void window(int left, int top, int right, int bottom);
  void clrscr();
  void textcolor(int color);
  void textbackground(int color);
  void gotoxy(int x, int y);
  void set_cursor_type(int kind);
  // Window-bound output of code page 437 bytes: "\r", "\n", wrap, scroll of the window alone.
  void cputs(std::string_view cp437);
  // Output that ignores the window and keeps the cells' colours; "\n" as CR LF.
  void puts_raw(std::string_view cp437);

  // A copy for a front end or a test. Safe to call from another thread.
  Screen snapshot() const;
  // Counts every write to row y (1-based), even of the same text; lets an observer see that a
  // row was written.
  std::uint64_t row_generation(int y) const;
  std::uint64_t generation() const;  // counts every output and every move of the cursor

 private:
  mutable std::mutex mutex_;
  Screen screen_{};
  int left_ = 1, top_ = 1, right_ = screen_columns, bottom_ = screen_rows;
  std::uint8_t attr_ = 0x07;
  std::array<std::uint64_t, screen_rows> row_generation_{};
  std::uint64_t generation_ = 0;
  void scroll_window_locked();
  void touch_locked(int y);
};

}  // namespace sigzeit::pc
