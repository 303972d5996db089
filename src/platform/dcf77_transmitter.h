// The DCF77 transmitter as a model: German legal time, the minute telegram and the carrier
// reduction at the start of every second. Depends on nothing but the standard library.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sigzeit::pc::dcf77 {

// ---- Calendar and German legal time ---------------------------------------------------------
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(int year, int month, int day);
struct CivilDate {
  int year = 1970;
  int month = 1;
  int day = 1;
};
CivilDate civil_from_days(std::int64_t days);
bool valid_date(int year, int month, int day);
int weekday_of_days(std::int64_t days);  // 1 Monday ... 7 Sunday

// Summer time (CEST, UTC+2) runs from the last Sunday of March 01:00 UTC up to the last Sunday
// of October 01:00 UTC; the rest of the year is CET (UTC+1). utc_s: seconds since 1970.
bool is_summer_time(std::int64_t utc_s);

struct LegalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 1 Monday ... 7 Sunday
  bool summer = false;
};
LegalTime legal_time(std::int64_t utc_s);
// The UTC second of a German legal time. The hour that October runs twice gives its first
// (summer time) pass; the hour that March skips, or a field out of range, gives none.
std::optional<std::int64_t> utc_from_legal(int year, int month, int day, int hour, int minute,
                                           int second);

// ---- The telegram ---------------------------------------------------------------------------
enum class WarningBits { zero, random };  // seconds 1-14

struct TransmitterOptions {
  WarningBits warning_bits = WarningBits::zero;
  bool reserve_antenna = false;  // second 15
  std::uint64_t seed = 77;       // for random warning bits
  // Days since 1970 of a UTC day that ends with an inserted leap second 23:59:60.
  std::optional<std::int64_t> leap_day;
};

// The bits sent during the minute that begins at UTC second minute_start_s (a multiple of 60);
// element k is the bit of second k. They encode the legal time of the minute that begins at the
// next minute mark. 59 bits, or 60 in the minute that ends with an inserted leap second
// (second 59 then carries a 0, second 60 no pulse).
std::vector<std::uint8_t> minute_bits(std::int64_t minute_start_s,
                                      const TransmitterOptions& options);

// A deterministic pseudo-random word for (seed, salt, index): the same arguments always give
// the same word, whatever was asked before.
std::uint64_t random_word(std::uint64_t seed, std::uint64_t salt, std::int64_t index);

// ---- The carrier ----------------------------------------------------------------------------
// Where an instant lies in the transmitter's seconds.
struct SecondOfMinute {
  std::int64_t minute_start_s = 0;  // UTC second at which the minute began
  int second = 0;                   // 0-59, 60 in an inserted leap second
  std::int64_t us_into_second = 0;  // 0-999999
  std::int64_t index = 0;           // running number of the second, counted without gaps
};

// Instants are microseconds since 1970 on a clock that runs evenly: up to an inserted leap
// second they equal UTC; from the leap second on the transmitter's UTC lags them by one second.
class Transmitter {
 public:
  explicit Transmitter(TransmitterOptions options) : options_(options) {}

  SecondOfMinute locate(std::int64_t instant_us) const;
  // The instant at which UTC second utc_s begins.
  std::int64_t instant_us(std::int64_t utc_s) const;
  // Length of the carrier reduction at the start of that second in ms: 100, 200, or 0 for none.
  int pulse_ms(const SecondOfMinute& at) const;
  // True while the carrier is reduced.
  bool reduced(std::int64_t instant_us) const;

 private:
  const std::vector<std::uint8_t>& bits_of(std::int64_t minute_start_s) const;
  std::optional<std::int64_t> leap_instant_s() const;  // where second 23:59:60 begins

  TransmitterOptions options_;
  mutable std::int64_t cached_minute_s_ = 0;  // the minute whose bits are cached
  mutable std::vector<std::uint8_t> cached_bits_;
};

}  // namespace sigzeit::pc::dcf77
