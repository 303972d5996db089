// A receiver line for tests: one modem-status line that follows a script of levels and
// durations, read at the simulated PC's time. Knows only the serial backend interface.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/devices.h"
#include "platform/sim/harness.h"

namespace sigzeit::test {

// The line up (active) or down for duration_us.
struct Level {
  bool active = false;
  std::int64_t duration_us = 0;
};
inline Level up_ms(std::int64_t ms) {
  return {true, ms * 1000};
}
inline Level down_ms(std::int64_t ms) {
  return {false, ms * 1000};
}

// From power-on the line runs through the levels in order; after the last one it keeps that
// level. Takes the control lines and line settings and writes them down.
class PulseLine : public pc::SerialBackend {
 public:
  PulseLine(const pc::Timebase& time, std::vector<Level> levels, std::uint8_t line = pc::msr::cts);
  std::uint8_t lines() override;
  void set_control(bool rts, bool dtr) override;
  void set_line(const pc::LineSettings& settings) override { line_settings.push_back(settings); }
  bool answers() override { return true; }

  bool rts = false;
  bool dtr = false;
  int control_writes = 0;  // one per MCR write: the UART was programmed once more
  std::vector<pc::LineSettings> line_settings;

 private:
  const pc::Timebase& time_;
  std::vector<Level> levels_;
  std::uint8_t line_ = pc::msr::cts;
};

// A factory for sim::Options::com; the line made is also left in *made when given.
sim::BackendFactory pulse_line(std::vector<Level> levels, std::uint8_t line = pc::msr::cts,
                               std::shared_ptr<PulseLine>* made = nullptr);

// Makes COM port co with line pi ready as the selection stage leaves it: looked up,
// programmed, the line's mask chosen. For tests that run one stage on its own.
void select_port(int co, int pi);

}  // namespace sigzeit::test
