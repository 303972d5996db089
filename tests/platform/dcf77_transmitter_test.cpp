// Tests of the DCF77 transmitter model: telegrams bit by bit against the published layout,
// computed here from the field values, and the carrier's second pulses.
#include "platform/dcf77_transmitter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace sigzeit::pc::dcf77 {
namespace {

// UTC seconds since 1970, by the C library.
std::int64_t utc(int year, int month, int day, int hour, int minute) {
  return test::utc_seconds(year, month, day, hour, minute);
}

// What a telegram says: the legal time it encodes and its flags.
struct Fields {
  int minute, hour, day, weekday, month, year;  // year within the century
  bool summer = false;
  bool a1 = false;  // change of legal time announced
  bool a2 = false;  // leap second announced
};

// Weights of the seconds of one field, as the layout lists them from its first second on.
void put(std::vector<std::uint8_t>& bits, int first, const std::vector<int>& weights, int value) {
  for (int i = static_cast<int>(weights.size()) - 1; i >= 0; --i) {
    if (value >= weights[static_cast<std::size_t>(i)]) {
      bits[static_cast<std::size_t>(first + i)] = 1;
      value -= weights[static_cast<std::size_t>(i)];
    }
  }
  ASSERT_EQ(value, 0);
}

std::uint8_t even_parity(const std::vector<std::uint8_t>& bits, int first, int last) {
  int ones = 0;
  for (int k = first; k <= last; ++k) ones += bits[static_cast<std::size_t>(k)];
  return static_cast<std::uint8_t>(ones % 2);
}

std::vector<std::uint8_t> expected_bits(const Fields& f) {
  std::vector<std::uint8_t> bits(59, 0);
  bits[16] = f.a1;
  bits[17] = f.summer;
  bits[18] = !f.summer;
  bits[19] = f.a2;
  bits[20] = 1;
  put(bits, 21, {1, 2, 4, 8, 10, 20, 40}, f.minute);
  bits[28] = even_parity(bits, 21, 27);
  put(bits, 29, {1, 2, 4, 8, 10, 20}, f.hour);
  bits[35] = even_parity(bits, 29, 34);
  put(bits, 36, {1, 2, 4, 8, 10, 20}, f.day);
  put(bits, 42, {1, 2, 4}, f.weekday);
  put(bits, 45, {1, 2, 4, 8, 10}, f.month);
  put(bits, 50, {1, 2, 4, 8, 10, 20, 40, 80}, f.year);
  bits[58] = even_parity(bits, 36, 57);
  return bits;
}

std::string text(const std::vector<std::uint8_t>& bits) {
  std::string s;
  for (auto b : bits) s += static_cast<char>('0' + b);
  return s;
}

const std::int64_t leap_day = days_from_civil(2027, 6, 30);

struct TelegramCase {
  const char* name;
  std::int64_t sent_utc_s;  // start of the minute during which the telegram is sent
  Fields encoded;
  bool with_leap = false;
};

const TelegramCase telegram_cases[] = {
    // Sent during 2026-12-31 23:59 CET, it announces the new year's first minute, a Friday.
    {"new_year", utc(2026, 12, 31, 22, 59), {0, 0, 1, 5, 1, 27}},
    {"summer_minute", utc(2027, 7, 15, 12, 36), {37, 14, 15, 4, 7, 27, true}},
    {"last_of_year", utc(2027, 12, 31, 22, 58), {59, 23, 31, 5, 12, 27}},
    // Last Sunday of March 2027: 01:59 CET is followed by 03:00 CEST. The announcement is sent
    // during the hour 01:00-01:59 CET.
    {"march_before_hour", utc(2027, 3, 27, 23, 59), {0, 1, 28, 7, 3, 27}},
    {"march_first_announced", utc(2027, 3, 28, 0, 0), {1, 1, 28, 7, 3, 27, false, true}},
    {"march_last_announced", utc(2027, 3, 28, 0, 59), {0, 3, 28, 7, 3, 27, true, true}},
    {"march_after", utc(2027, 3, 28, 1, 0), {1, 3, 28, 7, 3, 27, true}},
    // Last Sunday of October 2027: 02:59 CEST is followed by 02:00 CET.
    {"october_before_hour", utc(2027, 10, 30, 23, 59), {0, 2, 31, 7, 10, 27, true}},
    {"october_first_announced", utc(2027, 10, 31, 0, 0), {1, 2, 31, 7, 10, 27, true, true}},
    {"october_last_announced", utc(2027, 10, 31, 0, 59), {0, 2, 31, 7, 10, 27, false, true}},
    {"october_after", utc(2027, 10, 31, 1, 0), {1, 2, 31, 7, 10, 27}},
    // A leap second at the end of 2027-06-30 UTC (01:59:60 CEST) is announced during the hour
    // before it; the minute that holds it is checked in LeapSecondMinute.
    {"leap_before_hour", utc(2027, 6, 30, 22, 59), {0, 1, 1, 4, 7, 27, true}, true},
    {"leap_first_announced", utc(2027, 6, 30, 23, 0), {1, 1, 1, 4, 7, 27, true, false, true}, true},
    {"leap_after", utc(2027, 7, 1, 0, 0), {1, 2, 1, 4, 7, 27, true}, true},
};

TEST(Dcf77Telegram, MatchesLayoutBitByBit) {
  for (const TelegramCase& c : telegram_cases) {
    TransmitterOptions options;
    if (c.with_leap) options.leap_day = leap_day;
    EXPECT_EQ(text(minute_bits(c.sent_utc_s, options)), text(expected_bits(c.encoded))) << c.name;
  }
}

TEST(Dcf77Telegram, MatchesARecordedTelegram) {
  // Received during 1998-12-01 15:59 CET: Tuesday 01.12.98, 16:00.
  EXPECT_EQ(text(minute_bits(utc(1998, 12, 1, 14, 59), {})),
            "00000000000000000010100000000011010110000001001001000110011");
}

TEST(Dcf77Telegram, LeapSecondMinuteHasSixtyBits) {
  TransmitterOptions options;
  options.leap_day = leap_day;
  std::vector<std::uint8_t> expected = expected_bits({0, 2, 1, 4, 7, 27, true, false, true});
  expected.push_back(0);
  EXPECT_EQ(text(minute_bits(utc(2027, 6, 30, 23, 59), options)), text(expected));
}

TEST(Dcf77Telegram, OptionalBitsOnlyTouchTheirSeconds) {
  const std::int64_t sent = utc(2027, 7, 15, 12, 36);
  const std::vector<std::uint8_t> plain = minute_bits(sent, {});
  TransmitterOptions antenna;
  antenna.reserve_antenna = true;
  std::vector<std::uint8_t> with_antenna = plain;
  with_antenna[15] = 1;
  EXPECT_EQ(text(minute_bits(sent, antenna)), text(with_antenna));

  TransmitterOptions random;
  random.warning_bits = WarningBits::random;
  random.seed = 9;
  const std::vector<std::uint8_t> first = minute_bits(sent, random);
  EXPECT_EQ(text(first).substr(15), text(plain).substr(15));
  EXPECT_NE(text(first).substr(1, 14), std::string(14, '0'));
  EXPECT_EQ(text(minute_bits(sent, random)), text(first));  // the same for the same seed
  EXPECT_NE(text(minute_bits(sent + 60, random)).substr(1, 14), text(first).substr(1, 14));
}

TEST(LegalTime, FromAndToUtc) {
  struct Case {
    int year, month, day, hour, minute;
    std::optional<std::int64_t> utc_s;
  };
  const Case cases[] = {
      {2027, 1, 1, 0, 0, utc(2026, 12, 31, 23, 0)},
      {2027, 3, 28, 1, 59, utc(2027, 3, 28, 0, 59)},
      {2027, 3, 28, 2, 30, std::nullopt},  // skipped
      {2027, 3, 28, 3, 0, utc(2027, 3, 28, 1, 0)},
      {2027, 10, 31, 2, 30, utc(2027, 10, 31, 0, 30)},  // the first of the two
      {2027, 10, 31, 3, 0, utc(2027, 10, 31, 2, 0)},
      {2027, 2, 29, 12, 0, std::nullopt},
      {2028, 2, 29, 12, 0, utc(2028, 2, 29, 11, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utc_from_legal(c.year, c.month, c.day, c.hour, c.minute, 0), c.utc_s)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
  }
  const LegalTime t = legal_time(utc(2028, 2, 29, 23, 30));
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.weekday}),
            (std::vector<int>{2028, 3, 1, 0, 30, 3}));
}

// Pulse lengths in ms of count seconds from the instant first_us, sampled every ms.
std::vector<int> pulses(const Transmitter& tx, std::int64_t first_us, int count) {
  std::vector<int> lengths;
  for (int s = 0; s < count; ++s) {
    int length = 0;
    for (int ms = 0; ms < 1000; ++ms) {
      if (tx.reduced(first_us + (s * 1000LL + ms) * 1000)) ++length;
    }
    lengths.push_back(length);
  }
  return lengths;
}

std::vector<int> lengths_of(const std::vector<std::uint8_t>& bits) {
  std::vector<int> lengths;
  for (auto b : bits) lengths.push_back(b ? 200 : 100);
  return lengths;
}

TEST(Dcf77Carrier, PulsesFollowTheTelegramAndSecondFiftyNineIsEmpty) {
  const Transmitter tx({});
  const std::int64_t start_us = utc(2026, 12, 31, 22, 59) * 1'000'000;
  std::vector<int> expected = lengths_of(expected_bits({0, 0, 1, 5, 1, 27}));
  expected.push_back(0);
  EXPECT_EQ(pulses(tx, start_us, 60), expected);
  EXPECT_TRUE(tx.reduced(start_us));  // the pulse begins on the second
  EXPECT_FALSE(tx.reduced(start_us - 1));
}

TEST(Dcf77Carrier, LeapSecondMinuteHasSixtyPulses) {
  TransmitterOptions options;
  options.leap_day = leap_day;
  const Transmitter tx(options);
  const std::int64_t start_us = utc(2027, 6, 30, 23, 59) * 1'000'000;
  std::vector<int> expected = lengths_of(expected_bits({0, 2, 1, 4, 7, 27, true, false, true}));
  expected.push_back(100);  // second 59
  expected.push_back(0);    // second 60
  // The next minute begins one second later than the system count and encodes 02:01 CEST.
  for (int length : lengths_of(expected_bits({1, 2, 1, 4, 7, 27, true}))) {
    expected.push_back(length);
  }
  expected.push_back(0);
  EXPECT_EQ(pulses(tx, start_us, 121), expected);
  EXPECT_EQ(tx.instant_us(utc(2027, 7, 1, 0, 0)), start_us + 61'000'000);
}

}  // namespace
}  // namespace sigzeit::pc::dcf77
