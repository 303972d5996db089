/*
 * Plays a list of levels on one modem-status line by working out at each read where the clock
 * stands in the list, and runs the port selection steps for single-stage tests.
 */
#include "support/pulses.h"

#include "control/program.h"

namespace sigzeit::test {

PulseLine::PulseLine(const pc::Timebase& time, std::vector<Level> levels, std::uint8_t line)
    : time_(time), levels_(std::move(levels)), line_(line) {}

std::uint8_t PulseLine::lines() {
  std::int64_t t = time_.now_us();
  bool active = false;
  // t becomes the time into the current level: after up 100 ms, a read at 150 ms is 50 ms into the
  // next one. An empty list reads 0.
  for (const Level& level : levels_) {
    active = level.active;
    if (t < level.duration_us) break;
    t -= level.duration_us;
  }
  return active ? line_ : 0;
}

void PulseLine::set_control(bool rts_on, bool dtr_on) {
  rts = rts_on;
  dtr = dtr_on;
  ++control_writes;
}

sim::BackendFactory pulse_line(std::vector<Level> levels, std::uint8_t line,
                               std::shared_ptr<PulseLine>* made) {
  return [levels = std::move(levels), line, made](const pc::Timebase& time) {
    auto backend = std::make_shared<PulseLine>(time, levels, line);
    if (made != nullptr) *made = backend;
    return backend;
  };
}

void select_port(int co_number, int line) {
  co = static_cast<std::uint8_t>(co_number);
  pi = static_cast<std::int8_t>(line);
  port_suchen();
  uart_einstellen();
  pin_waehlen();
}

}  // namespace sigzeit::test
