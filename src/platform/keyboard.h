// The keyboard buffer as the program reads it: one byte per getch, extended keys as 0 and
// their scan code. Key sources (a terminal, a script) feed it.
#pragma once

#include <cstdint>
#include <deque>

namespace sigzeit::pc {

// PC scan codes of the extended keys the front ends deliver.
namespace scan {
inline constexpr std::uint8_t up = 72, down = 80, left = 75, right = 77;
inline constexpr std::uint8_t insert = 82, del = 83, home = 71, end = 79, page_up = 73,
                              page_down = 81;
inline constexpr std::uint8_t f1 = 59;  // F1-F10 are 59-68
}  // namespace scan

class Keyboard {
 public:
  void press(std::uint8_t code) { buffer_.push_back(code); }
  void press_extended(std::uint8_t scan_code) {
    buffer_.push_back(0);
    buffer_.push_back(scan_code);
  }
  bool waiting() const { return !buffer_.empty(); }
  std::uint8_t take() {
    std::uint8_t b = buffer_.front();
    buffer_.pop_front();
    return b;
  }
  void clear() { buffer_.clear(); }

 private:
  std::deque<std::uint8_t> buffer_;
};

// Where keys come from. poll() moves what has arrived into the buffer and never waits;
// wait() returns once the buffer holds a byte (the simulated PC lets time pass meanwhile).
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual void poll(Keyboard& keyboard) = 0;
  virtual void wait(Keyboard& keyboard) = 0;
};

}  // namespace sigzeit::pc
