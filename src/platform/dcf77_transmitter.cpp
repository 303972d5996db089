// The DCF77 transmitter model: legal time from UTC, the minute telegram, the second pulses.
// Depends on nothing but the standard library.
#include "dcf77_transmitter.h"

namespace sigzeit::pc::dcf77 {

namespace {

constexpr std::int64_t s_per_day = 86'400;
constexpr std::int64_t us_per_s = 1'000'000;

// Rounds towards minus infinity, where plain division truncates towards zero: floor_div(-1, 60) is
// -1, not 0. Times before 1970 thus fall into the right day, minute and second.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  return a - floor_div(a, b) * b;
}

// Day number of the last Sunday of a month with 31 days.
std::int64_t last_sunday(int year, int month) {
  const std::int64_t last = days_from_civil(year, month, 31);
  // The remainder turns Sunday into 0 and leaves Monday to Saturday as 1 to 6, which is the number
  // of days to step back. 31 October 2024 was a Thursday (4), so the result is the 27th.
  return last - weekday_of_days(last) % 7;
}

// Puts value as BCD (units in the first four seconds, tens after them) into width seconds from
// first on, and returns how many of them are 1.
int put_bcd(std::vector<std::uint8_t>& bits, int first, int width, int value) {
  // The lowest bit goes out first. Minute 45 becomes 0x45, sent over seven seconds as 1 0 1 0 0 0
  // 1, and the returned count is 3. Bits beyond width are dropped, so the caller must choose a
  // width that holds the largest value.
  const int code = (value / 10) << 4 | value % 10;
  int ones = 0;
  for (int i = 0; i < width; ++i) {
    bits[static_cast<std::size_t>(first + i)] = static_cast<std::uint8_t>(code >> i & 1);
    ones += code >> i & 1;
  }
  return ones;
}

// Unsigned arithmetic makes the overflow wrap in a defined way. Every step can be inverted, so
// different inputs give different words.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

constexpr std::uint64_t salt_warning = 1;

}  // namespace

std::int64_t days_from_civil(int year, int month, int day) {
  // Years counted from March, so that the leap day ends a year; eras of 400 years.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t year_of_era = y - era * 400;
  // With months counted from March, (153 * m + 2) / 5 is the number of days before month m: 0, 31,
  // 61, 92 and so on. January and February come last, as months 10 and 11.
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146,097 days. The final term moves day 0 from 1 March of year 0 to 1
  // January 1970.
  return era * 146'097 + day_of_era - 719'468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t day_of_era = z - era * 146'097;
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // an era, a 29 February: for 146,096 it gives 145,999 / 365 = 399, where 146,000 would give year
  // 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of days_from_civil(): day 30 gives 152 / 153 = 0, still March, and
  // day 31 gives 157 / 153 = 1, April.
  const std::int64_t mp = (5 * day_of_year + 2) / 153;  // month counted from March
  CivilDate date;
  date.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  date.year = static_cast<int>(year_of_era + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

bool valid_date(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // A day that the month lacks rolls over into the next month, so the round trip returns another
  // date: 31 April comes back as 1 May.
  const CivilDate back = civil_from_days(days_from_civil(year, month, day));
  return back.year == year && back.month == month && back.day == day;
}

int weekday_of_days(std::int64_t days) {
  return static_cast<int>(floor_mod(days + 3, 7)) + 1;  // 1970-01-01 was a Thursday
}

bool is_summer_time(std::int64_t utc_s) {
  // The UTC year is enough although legal time runs ahead of it, because both changes lie far from
  // the turn of the year.
  const int year = civil_from_days(floor_div(utc_s, s_per_day)).year;
  const std::int64_t begin = last_sunday(year, 3) * s_per_day + 3600;
  const std::int64_t end = last_sunday(year, 10) * s_per_day + 3600;
  return utc_s >= begin && utc_s < end;
}

LegalTime legal_time(std::int64_t utc_s) {
  LegalTime t;
  t.summer = is_summer_time(utc_s);
  const std::int64_t local_s = utc_s + (t.summer ? 7200 : 3600);
  const std::int64_t days = floor_div(local_s, s_per_day);
  const std::int64_t of_day = local_s - days * s_per_day;
  const CivilDate date = civil_from_days(days);
  t.year = date.year;
  t.month = date.month;
  t.day = date.day;
  t.hour = static_cast<int>(of_day / 3600);
  t.minute = static_cast<int>(of_day / 60 % 60);
  t.second = static_cast<int>(of_day % 60);
  t.weekday = weekday_of_days(days);
  return t;
}

std::optional<std::int64_t> utc_from_legal(int year, int month, int day, int hour, int minute,
                                           int second) {
  if (!valid_date(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return std::nullopt;
  }
  const std::int64_t local_s =
      days_from_civil(year, month, day) * s_per_day + hour * 3600 + minute * 60 + second;
  // Summer time is tried first, so 02:30 on 27 October 2024 gives 00:30 UTC, the first pass. For
  // 02:30 on 31 March 2024 neither reading fits: 00:30 UTC is still winter time and 01:30 UTC is
  // already summer time.
  if (is_summer_time(local_s - 7200)) return local_s - 7200;
  if (!is_summer_time(local_s - 3600)) return local_s - 3600;
  return std::nullopt;
}

std::uint64_t random_word(std::uint64_t seed, std::uint64_t salt, std::int64_t index) {
  return mix(mix(seed ^ mix(salt)) ^ static_cast<std::uint64_t>(index));
}

std::vector<std::uint8_t> minute_bits(std::int64_t minute_start_s,
                                      const TransmitterOptions& options) {
  const std::int64_t m = minute_start_s;
  std::optional<std::int64_t> leap_s;  // UTC second just after the inserted leap second
  if (options.leap_day) leap_s = (*options.leap_day + 1) * s_per_day;
  // The inserted second lies just before midnight UTC, so it lengthens the minute that starts at
  // 23:59 UTC.
  const bool leap_minute = leap_s && m == *leap_s - 60;

  std::vector<std::uint8_t> bits(leap_minute ? 60 : 59, 0);
  if (options.warning_bits == WarningBits::random) {
    // The minute's number is the index, so a minute gets the same bits however often and in
    // whatever order it is asked for.
    const std::uint64_t word = random_word(options.seed, salt_warning, floor_div(m, 60));
    for (int k = 1; k <= 14; ++k) bits[static_cast<std::size_t>(k)] = word >> k & 1;
  }
  bits[15] = options.reserve_antenna ? 1 : 0;
  // Announcements are sent during the hour before the event: in the 60 minutes whose starts lie
  // in [event - 1 h, event). The last of them already encodes the first minute after the
  // event (for the change in March: the telegram sent during 01:59 CET, encoding 03:00 CEST).
  bits[16] = is_summer_time(m) != is_summer_time(m + 3600) ? 1 : 0;
  const LegalTime next = legal_time(m + 60);
  bits[17] = next.summer ? 1 : 0;
  bits[18] = next.summer ? 0 : 1;
  bits[19] = leap_s && m >= *leap_s - 3600 && m < *leap_s ? 1 : 0;
  bits[20] = 1;
  // Even parity: the bit is 1 when the field has an odd number of ones, as for minute 45 with its
  // three.
  bits[28] = put_bcd(bits, 21, 7, next.minute) & 1;
  bits[35] = put_bcd(bits, 29, 6, next.hour) & 1;
  // One parity bit covers day, weekday, month and year together. The year is sent without its
  // century.
  const int date_ones = put_bcd(bits, 36, 6, next.day) + put_bcd(bits, 42, 3, next.weekday) +
                        put_bcd(bits, 45, 5, next.month) + put_bcd(bits, 50, 8, next.year % 100);
  bits[58] = date_ones & 1;
  return bits;
}

std::optional<std::int64_t> Transmitter::leap_instant_s() const {
  if (!options_.leap_day) return std::nullopt;
  return (*options_.leap_day + 1) * s_per_day;
}

SecondOfMinute Transmitter::locate(std::int64_t instant_us) const {
  SecondOfMinute at;
  at.index = floor_div(instant_us, us_per_s);
  at.us_into_second = instant_us - at.index * us_per_s;
  std::int64_t utc_s = at.index;
  if (const auto leap = leap_instant_s()) {
    // On the even clock the inserted second takes the number that midnight would have had. It is
    // handled apart because rounding down to 60 would make it second 0 of the next minute instead
    // of second 60 of this one.
    if (at.index == *leap) {
      at.minute_start_s = *leap - 60;
      at.second = 60;
      return at;
    }
    if (at.index > *leap) utc_s = at.index - 1;
  }
  at.minute_start_s = floor_div(utc_s, 60) * 60;
  at.second = static_cast<int>(utc_s - at.minute_start_s);
  return at;
}

std::int64_t Transmitter::instant_us(std::int64_t utc_s) const {
  const auto leap = leap_instant_s();
  // Inverse of the shift in locate(): UTC second leap - 1 keeps its number and leap moves to leap
  // + 1, which leaves the number between them to 23:59:60.
  return (leap && utc_s >= *leap ? utc_s + 1 : utc_s) * us_per_s;
}

const std::vector<std::uint8_t>& Transmitter::bits_of(std::int64_t minute_start_s) const {
  // The test for empty is needed because the cached minute starts as 0, itself a valid minute. The
  // returned reference shows other bits once another minute is asked for. Const methods fill this
  // cache without a lock, so threads sharing a Transmitter must serialise their calls.
  if (cached_bits_.empty() || cached_minute_s_ != minute_start_s) {
    cached_bits_ = minute_bits(minute_start_s, options_);
    cached_minute_s_ = minute_start_s;
  }
  return cached_bits_;
}

int Transmitter::pulse_ms(const SecondOfMinute& at) const {
  const auto& bits = bits_of(at.minute_start_s);
  // An ordinary minute has bits 0 to 58, so second 59 has no pulse. In a leap minute second 59 has
  // one and second 60 has none.
  if (at.second < 0 || static_cast<std::size_t>(at.second) >= bits.size()) return 0;
  return bits[static_cast<std::size_t>(at.second)] != 0 ? 200 : 100;
}

bool Transmitter::reduced(std::int64_t instant_us) const {
  const SecondOfMinute at = locate(instant_us);
  // The pulse starts with the second, so 100 ms covers microseconds 0 to 99,999. A length of 0 is
  // never reduced, since the offset is not negative.
  return at.us_into_second < static_cast<std::int64_t>(pulse_ms(at)) * 1000;
}

}  // namespace sigzeit::pc::dcf77
