// The time service's decoder: pulse classes, second counting from the minute mark, the
// telegram checks, and the chain of consecutive trusted minutes. Uses no clock of its own.
#include "time_service.h"

#include <cstdlib>

namespace sigzeit::pc {

namespace {

constexpr std::int64_t us_per_s = 1'000'000;

// Days since 1970-01-01 of a Gregorian date (years counted from March, eras of 400 years).
std::int64_t days_of(int year, int month, int day) {
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return std::int64_t{era} * 146097 + doe - 719468;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

using Bits = std::array<std::uint8_t, 59>;

bool even_parity(const Bits& bits, int first, int last) {
  int ones = 0;
  for (int k = first; k <= last; ++k) ones += bits[static_cast<std::size_t>(k)];
  return ones % 2 == 0;
}

// The BCD digit in seconds first .. first + width - 1 (weights 1, 2, 4, 8); -1 above 9.
int digit(const Bits& bits, int first, int width) {
  int value = 0;
  for (int k = 0; k < width; ++k) value |= bits[static_cast<std::size_t>(first + k)] << k;
  return value > 9 ? -1 : value;
}

// Units in seconds units .. units + 3, tens in the next tens_width seconds; -1 when a digit
// is not one.
int field(const Bits& bits, int units, int tens_width) {
  const int u = digit(bits, units, 4), t = digit(bits, units + 4, tens_width);
  return u < 0 || t < 0 ? -1 : t * 10 + u;
}

bool near(std::int64_t value_us, std::int64_t target_us) {
  return std::llabs(value_us - target_us) <= start_tolerance_us;
}

}  // namespace

std::optional<DecodedMinute> decode_minute(const Bits& bits) {
  for (std::uint8_t b : bits) {
    if (b > 1) return std::nullopt;
  }
  if (bits[0] != 0 || bits[20] != 1 || bits[17] == bits[18]) return std::nullopt;
  if (!even_parity(bits, 21, 28) || !even_parity(bits, 29, 35) || !even_parity(bits, 36, 58)) {
    return std::nullopt;
  }
  const int minute = field(bits, 21, 3), hour = field(bits, 29, 2), day = field(bits, 36, 2);
  const int weekday = digit(bits, 42, 3), month = field(bits, 45, 1), year = field(bits, 50, 4);
  if (minute < 0 || minute > 59 || hour < 0 || hour > 23 || weekday < 1 || weekday > 7 ||
      month < 1 || month > 12 || year < 0) {
    return std::nullopt;
  }
  const int full_year = 2000 + year;
  if (day < 1 || day > days_in_month(full_year, month)) return std::nullopt;
  DecodedMinute m;
  m.summer = bits[17] == 1;
  m.leap_announced = bits[19] == 1;
  const std::int64_t legal_s =
      days_of(full_year, month, day) * 86400 + std::int64_t{hour} * 3600 + minute * 60;
  m.utc_s = legal_s - (m.summer ? 7200 : 3600);
  return m;
}

void TimeService::reset() {
  active_.reset();
  start_us_.reset();
  fault();
}

void TimeService::fault() {
  synced_ = false;
  last_good_s_.reset();
  chain_.reset();
  pending_.reset();
}

void TimeService::observe(bool active, std::int64_t mono_us, std::int64_t utc_us) {
  if (active_ == active) return;
  const bool first = !active_.has_value();
  active_ = active;
  if (first) return;  // the level before the first read is unknown: no edge yet
  if (active) {
    pulse_start(mono_us, utc_us);
  } else {
    pulse_end(mono_us);
  }
}

void TimeService::pulse_start(std::int64_t mono_us, std::int64_t utc_us) {
  pending_.reset();  // its pulse never ended properly
  const std::optional<std::int64_t> previous = start_us_;
  start_us_ = mono_us;
  if (!previous) return;
  const std::int64_t since_us = mono_us - *previous;
  if (near(since_us, 2 * us_per_s)) {
    // The gap of second 59 ends a minute; elsewhere it is a lost pulse.
    if (synced_ && second_ != 58) return fault();
    minute_mark();
  } else if (synced_ && near(since_us, us_per_s) && second_ < 58) {
    ++second_;
  } else {
    return fault();
  }
  if (chain_) {
    pending_ = TimeSample{(chain_->utc_s + second_) * us_per_s, utc_us, chain_->leap_announced};
  }
}

void TimeService::minute_mark() {
  if (synced_) {
    const auto decoded = pulses_ == 59 ? decode_minute(bits_) : std::nullopt;
    if (!decoded) {
      last_good_s_.reset();
      chain_.reset();
    } else {
      const bool follows = last_good_s_ && decoded->utc_s == *last_good_s_ + 60;
      chain_ = follows ? decoded : std::nullopt;
      last_good_s_ = decoded->utc_s;
    }
  }
  synced_ = true;
  second_ = 0;
  pulses_ = 0;
}

void TimeService::pulse_end(std::int64_t mono_us) {
  if (!start_us_) return;
  const std::int64_t length_us = mono_us - *start_us_;
  std::uint8_t bit = 0;
  if (length_us >= low_min_us && length_us <= low_max_us) {
    bit = 0;
  } else if (length_us >= high_min_us && length_us <= high_max_us) {
    bit = 1;
  } else {
    return fault();
  }
  if (!synced_) return;
  bits_[static_cast<std::size_t>(second_)] = bit;
  ++pulses_;
  if (pending_) {
    if (sink_) sink_(*pending_);
    pending_.reset();
  }
}

void LineWatch::on_msr_read(const Uart& uart, std::uint8_t lines) {
  if (&uart != port_) {
    port_ = &uart;
    active_.reset();
    service_.reset();
  }
  const bool active = ((lines & setup_.line) != 0) != setup_.invert;
  if (active_ == active) return;
  active_ = active;
  service_.observe(active, time_.now_us(), time_.utc_us());
}

}  // namespace sigzeit::pc
