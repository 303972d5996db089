// The scripted DCF77 line with injected faults: per-second pulses from the telegram, jitter
// from a seed, forced stretches on top.
#include "support/fault_signal.h"

#include <stdexcept>

namespace sigzeit::test {

namespace {

constexpr std::int64_t us_per_s = 1'000'000;
constexpr std::int64_t us_per_ms = 1'000;
// The two salts give the start and the length of a pulse separate random words within the same
// second.
constexpr std::uint64_t salt_start = 0x5354;   // jitter of the pulse start
constexpr std::uint64_t salt_length = 0x4c45;  // jitter of the pulse length

std::int64_t second_start_us(std::int64_t second) {
  return second * us_per_s;
}

// A value from 0 to span (both included) for (seed, salt, second).
std::int64_t jitter(std::uint64_t seed, std::uint64_t salt, std::int64_t second,
                    std::int64_t span) {
  // A span of 0 turns the jitter off, and a negative span never reaches the modulus, which would
  // be 0 for -1.
  if (span <= 0) return 0;
  return static_cast<std::int64_t>(pc::dcf77::random_word(seed, salt, second) %
                                   static_cast<std::uint64_t>(span + 1));
}

// The % operator takes the sign of a, so a negative remainder is lifted by b: floor_mod(-1, 60) is
// -1 + 60 = 59. b must be positive.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

ForcedLevel spike(std::int64_t second, std::int64_t at_ms, std::int64_t length_ms) {
  const std::int64_t from = second_start_us(second) + at_ms * us_per_ms;
  return {from, from + length_ms * us_per_ms, true};
}

// 300 ms outlasts the longest pulse at the default jitters, which ends at 10 + 200 + 10 = 220 ms.
ForcedLevel lost_pulse(std::int64_t second) {
  return {second_start_us(second), second_start_us(second) + 300 * us_per_ms, false};
}

ForcedLevel dropout(std::int64_t second, std::int64_t at_ms, std::int64_t length_ms) {
  const std::int64_t from = second_start_us(second) + at_ms * us_per_ms;
  return {from, from + length_ms * us_per_ms, false};
}

ForcedLevel extra_pulse(std::int64_t second, std::int64_t length_ms) {
  return {second_start_us(second), second_start_us(second) + length_ms * us_per_ms, true};
}

ForcedLevel stuck_in_pulse(std::int64_t second, std::int64_t length_ms) {
  return {second_start_us(second), second_start_us(second) + length_ms * us_per_ms, true};
}

// The pulse of first_second still gets through: silence(3, 5) forces 3'300'000 to 5'000'000 us,
// which removes only the pulse of second 4.
ForcedLevel silence(std::int64_t first_second, std::int64_t until_second) {
  return {second_start_us(first_second) + 300 * us_per_ms, second_start_us(until_second), false};
}

FaultSignal::FaultSignal(const pc::Timebase& time, FaultSignalOptions options)
    : time_(time), options_(std::move(options)) {
  // A fault may begin exactly where the one before it ends. pulse_at looks at one fault at a time
  // and relies on this order.
  for (std::size_t i = 0; i < options_.faults.size(); ++i) {
    const ForcedLevel& f = options_.faults[i];
    if (f.to_us <= f.from_us || (i > 0 && f.from_us < options_.faults[i - 1].to_us)) {
      throw std::invalid_argument("faults must be sorted, non-empty and not overlap");
    }
  }
}

void FaultSignal::load_second(std::int64_t second) {
  cached_second_ = second;
  const std::int64_t utc_s = options_.first_utc_s + second;
  const std::int64_t minute_s = utc_s - floor_mod(utc_s, 60);
  // The seconds of one minute share bits_, so the telegram is built again only when the minute
  // changes.
  if (minute_s != cached_minute_s_) {
    bits_ = pc::dcf77::minute_bits(minute_s, options_.transmitter);
    cached_minute_s_ = minute_s;
  }
  const auto k = static_cast<std::size_t>(utc_s - minute_s);
  // Equal ends make an empty interval, so the early return below leaves a second without a pulse.
  pulse_from_us_ = pulse_to_us_ = second_start_us(second);
  if (k >= bits_.size()) return;  // second 59: no pulse
  const std::int64_t nominal_us = (bits_[k] != 0 ? 200 : 100) * us_per_ms;
  const std::int64_t span = options_.length_jitter_us;
  pulse_from_us_ += jitter(options_.seed, salt_start, second, options_.start_jitter_us);
  // Taking off span and adding 0 to 2 * span centres the jitter on the nominal length: with span
  // 10'000 a 100 ms pulse lasts 90'000 to 110'000 us, counted from the jittered start.
  pulse_to_us_ =
      pulse_from_us_ + nominal_us - span + jitter(options_.seed, salt_length, second, 2 * span);
}

bool FaultSignal::pulse_at(std::int64_t t_us) {
  const auto& faults = options_.faults;
  while (next_fault_ < faults.size() && faults[next_fault_].to_us <= t_us) ++next_fault_;
  // A forced level wins over the transmitter. At t_us == to_us the fault is already skipped, as
  // its end is excluded.
  if (next_fault_ < faults.size() && faults[next_fault_].from_us <= t_us) {
    return faults[next_fault_].pulse;
  }
  const std::int64_t second = t_us / us_per_s;
  if (second != cached_second_) load_second(second);
  return t_us >= pulse_from_us_ && t_us < pulse_to_us_;
}

std::uint8_t FaultSignal::lines() {
  // With pulse_active false the comparison inverts the line: a pulse reads 0 and a pause reads
  // options_.line.
  const bool active = pulse_at(time_.now_us()) == options_.pulse_active;
  return active ? options_.line : 0;
}

sim::BackendFactory fault_signal(FaultSignalOptions options) {
  // Each call copies the options, so every backend walks the faults from the start. The backend
  // keeps a reference to time, which must outlive it.
  return [options = std::move(options)](const pc::Timebase& time) {
    return std::make_shared<FaultSignal>(time, options);
  };
}

}  // namespace sigzeit::test
