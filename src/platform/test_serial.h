// A serial backend whose lines and answers a test sets by hand, and which records what the
// UART did to it.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "devices.h"

namespace sigzeit::pc {

class TestSerial : public SerialBackend {
 public:
  std::uint8_t lines() override { return lines_up; }
  void set_control(bool rts, bool dtr) override {
    this->rts = rts;
    this->dtr = dtr;
    ++control_writes;
  }
  void set_line(const LineSettings& s) override { settings.push_back(s); }
  bool answers() override { return answering; }
  int receive() override {
    if (received.empty()) return -1;
    const int b = received.front();
    received.pop_front();
    return b;
  }

  std::uint8_t lines_up = 0;      // msr:: line bits
  bool answering = true;
  std::deque<int> received;       // bytes waiting to be drained
  bool rts = false, dtr = false;
  int control_writes = 0;
  std::vector<LineSettings> settings;
};

}  // namespace sigzeit::pc
