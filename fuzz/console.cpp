// Fuzz target: the text screen driven by an arbitrary sequence of window, clrscr, colour,
// gotoxy, cursor and output calls with any numbers and bytes. The cursor must stay on the
// screen, and window-bound output must change no cell outside the window.
#include "platform/console.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

namespace pc = sigzeit::pc;

// Reads the operations' arguments from the input; past its end every read gives zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return pos_ < size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int number() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    std::int32_t s = 0;
    std::memcpy(&s, &v, sizeof s);
    return s;
  }
  // Small numbers most of the time, so that windows and positions inside the screen are found.
  int coordinate() {
    const std::uint8_t b = byte();
    return (b & 0x80) != 0 ? number() : static_cast<int>(b) - 8;
  }
  std::string_view bytes() {
    const std::size_t n = std::min<std::size_t>(byte(), size_ - pos_);
    const std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

[[noreturn]] void fail(const char* what, const pc::Screen& s) {
  std::fprintf(stderr, "console: %s (cursor %d,%d)\n", what, s.cursor_x, s.cursor_y);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static pc::Console console;  // one console, reset per input, as the machine keeps one
  console.reset();
  Input in(data, size);
  int left = 1, top = 1, right = pc::screen_columns, bottom = pc::screen_rows;
  pc::Screen before = console.snapshot();
  while (in.more()) {
    bool window_bound = false;
    switch (in.byte() % 8) {
      case 0: {
        const int l = in.coordinate(), t = in.coordinate(), r = in.coordinate(),
                  b = in.coordinate();
        console.window(l, t, r, b);
        if (l >= 1 && t >= 1 && r <= pc::screen_columns && b <= pc::screen_rows && l <= r &&
            t <= b) {
          left = l, top = t, right = r, bottom = b;
        }
        break;
      }
      case 1:
        console.clrscr();
        window_bound = true;
        break;
      case 2:
        console.textcolor(in.number());
        break;
      case 3:
        console.textbackground(in.number());
        break;
      case 4: {
        const int x = in.coordinate();
        console.gotoxy(x, in.coordinate());
        break;
      }
      case 5:
        console.set_cursor_type(in.number());
        break;
      case 6:
        console.cputs(in.bytes());
        window_bound = true;
        break;
      default:
        console.puts_raw(in.bytes());
        break;
    }
    const pc::Screen after = console.snapshot();
    if (after.cursor_x < 1 || after.cursor_x > pc::screen_columns || after.cursor_y < 1 ||
        after.cursor_y > pc::screen_rows) {
      fail("cursor off the screen", after);
    }
    if (window_bound) {
      for (int y = 1; y <= pc::screen_rows; ++y) {
        for (int x = 1; x <= pc::screen_columns; ++x) {
          const bool inside = x >= left && x <= right && y >= top && y <= bottom;
          if (!inside && !(after.at(x, y) == before.at(x, y)))
            fail("cell outside the window", after);
        }
      }
      if (after.cursor_x < left || after.cursor_x > right || after.cursor_y < top ||
          after.cursor_y > bottom) {
        fail("cursor outside the window after window-bound output", after);
      }
    }
    before = after;
  }
  return 0;
}
