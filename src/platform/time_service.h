// The time service: a minute decoder of its own and a chain of trusted minutes that turn the
// receiver line, as the program's MSR reads show it, into time samples for an NTP refclock.
// Knows nothing of the program's decoding; the decoder is pure (levels and times in, samples out).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "devices.h"
#include "uart.h"

namespace sigzeit::pc {

// The pulse that begins UTC second reference_us / 1e6 was seen while the system clock read
// receive_utc_us.
struct TimeSample {
  std::int64_t reference_us = 0;  // a whole second, microseconds since 1970 (UTC)
  std::int64_t receive_utc_us = 0;
  bool leap_announced = false;  // a leap second is inserted at the end of this hour
  bool operator==(const TimeSample&) const = default;
};
using TimeSampleSink = std::function<void(const TimeSample&)>;

// A minute telegram that passed every check: the minute that begins at the mark after it.
struct DecodedMinute {
  std::int64_t utc_s = 0;  // the minute's start, seconds since 1970 (UTC)
  bool summer = false;     // CEST (UTC+2), else CET (UTC+1)
  bool leap_announced = false;
  bool operator==(const DecodedMinute&) const = default;
};

// bits[k]: the bit of second k (0 or 1). Nothing unless bit 0 is 0, bit 20 is 1, exactly one
// of bits 17/18 is set, the three even parities hold and every BCD digit and field is in range.
std::optional<DecodedMinute> decode_minute(const std::array<std::uint8_t, 59>& bits);

// Pulse lengths in microseconds that count as a 0 bit and as a 1 bit; anything else is a fault.
inline constexpr std::int64_t low_min_us = 60'000, low_max_us = 140'000;
inline constexpr std::int64_t high_min_us = 160'000, high_max_us = 250'000;
// How far a pulse start may lie from one (or, at the minute mark, two) seconds after the
// previous start.
inline constexpr std::int64_t start_tolerance_us = 20'000;

class TimeService {
 public:
  explicit TimeService(TimeSampleSink sink) : sink_(std::move(sink)) {}

  // The line at one read: active = pulse. mono_us is a steady clock (for lengths), utc_us the
  // system clock at the same read (for the sample). Only changes of active count.
  void observe(bool active, std::int64_t mono_us, std::int64_t utc_us);
  // Forgets the line, the second count and the chain (another port is being read).
  void reset();

  // Samples are given (the chain holds) during this minute.
  const std::optional<DecodedMinute>& trusted_minute() const { return chain_; }

 private:
  void pulse_start(std::int64_t mono_us, std::int64_t utc_us);
  void pulse_end(std::int64_t mono_us);
  void minute_mark();
  void fault();

  TimeSampleSink sink_;
  std::optional<bool> active_;            // the level at the last read
  std::optional<std::int64_t> start_us_;  // mono time of the last pulse start
  bool synced_ = false;                   // a minute mark was seen; second_ counts from it
  int second_ = 0;                        // second of the current pulse after the mark
  int pulses_ = 0;                        // classified pulses since the mark
  std::array<std::uint8_t, 59> bits_{};
  std::optional<std::int64_t> last_good_s_;  // UTC start of the last minute that passed
  std::optional<DecodedMinute> chain_;
  std::optional<TimeSample> pending_;  // given once its pulse ends with a valid length
};

// Which line the service decodes and its polarity (pulse = line up unless invert).
struct TimeServiceSetup {
  int unit = 0;  // the NTP shared-memory unit
  std::uint8_t line = msr::cts;
  bool invert = false;
};

// Feeds a TimeService from the MSR reads of a machine. It follows the port the program read
// last: a read of another port starts the decoder afresh. Reads the clocks only at edges.
class LineWatch : public MsrObserver {
 public:
  LineWatch(TimeService& service, const Timebase& time, const TimeServiceSetup& setup)
      : service_(service), time_(time), setup_(setup) {}
  void on_msr_read(const Uart& uart, std::uint8_t lines) override;

 private:
  TimeService& service_;
  const Timebase& time_;
  TimeServiceSetup setup_;
  const Uart* port_ = nullptr;
  std::optional<bool> active_;
};

}  // namespace sigzeit::pc
