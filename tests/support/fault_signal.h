// A receiver line for long test runs: the DCF77 transmitter's telegrams second by second, with
// jitter and a list of faults injected at exactly known places. Knows only the transmitter
// model, the serial backend interface and the harness's factory type.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dcf77_transmitter.h"
#include "platform/devices.h"
#include "platform/sim/harness.h"

namespace sigzeit::test {

// A stretch of time in which the line is forced into one state, whatever the transmitter
// sends. Times are microseconds from power-on, from_us included, to_us excluded.
struct ForcedLevel {
  std::int64_t from_us = 0;
  std::int64_t to_us = 0;
  bool pulse = false;  // true: the pulse state (a carrier reduction), false: the pause state
};

struct FaultSignalOptions {
  std::int64_t first_utc_s = 0;  // the transmitter's UTC second at power-on
  pc::dcf77::TransmitterOptions transmitter{};
  std::uint64_t seed = 1;
  // Each second's pulse starts 0 to start_jitter_us after the second begins and is
  // 100 or 200 ms long, give or take length_jitter_us.
  std::int64_t start_jitter_us = 10'000;
  std::int64_t length_jitter_us = 10'000;
  std::uint8_t line = pc::msr::cts;
  bool pulse_active = true;         // the pulse is the line's active state
  std::vector<ForcedLevel> faults;  // sorted by time and not overlapping
};

// The faults, built from "second n after power-on, ms into that second". The line
// otherwise follows the transmitter.
ForcedLevel spike(std::int64_t second, std::int64_t at_ms, std::int64_t length_ms);
ForcedLevel lost_pulse(std::int64_t second);  // no pulse in that second
ForcedLevel dropout(std::int64_t second, std::int64_t at_ms, std::int64_t length_ms);
ForcedLevel extra_pulse(std::int64_t second, std::int64_t length_ms);     // from the second's start
ForcedLevel stuck_in_pulse(std::int64_t second, std::int64_t length_ms);  // from its start
// The line stays in the pause from 300 ms into first_second up to the start of until_second.
ForcedLevel silence(std::int64_t first_second, std::int64_t until_second);

class FaultSignal : public pc::SerialBackend {
 public:
  FaultSignal(const pc::Timebase& time, FaultSignalOptions options);
  std::uint8_t lines() override;
  void set_control(bool, bool) override {}
  void set_line(const pc::LineSettings&) override {}
  bool answers() override { return true; }

  // The pulse state at t_us after power-on. Times must not go backwards between calls.
  bool pulse_at(std::int64_t t_us);

 private:
  const pc::Timebase& time_;
  FaultSignalOptions options_;
  std::size_t next_fault_ = 0;  // the first fault that has not ended yet
  std::int64_t cached_second_ = -1;
  std::int64_t pulse_from_us_ = 0;  // the cached second's pulse, [from, to); empty if none
  std::int64_t pulse_to_us_ = 0;
  std::int64_t cached_minute_s_ = -1;
  std::vector<std::uint8_t> bits_;

  void load_second(std::int64_t second);
};

sim::BackendFactory fault_signal(FaultSignalOptions options);

}  // namespace sigzeit::test
