// German legal time to UTC, summer and winter time and the change days, refused fields, and
// the system clock through a fake of the clock calls. The real clock is never set.
#include <date/date.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/linux/clock_seam.h"

namespace sigzeit::pc::linux_pc {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

// A UTC instant from its calendar fields.
UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0, int us = 0) {
  // sys_days gives midnight UTC of the date, and the other fields are added as plain durations
  // without a range check. So utc(2024, 1, 15, 11, 34, 56, 780000) is 11:34:56.78 on that day.
  return UtcTime{::date::sys_days(::date::year(y) / mo / d).time_since_epoch() +
                 std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) +
                 microseconds(us)};
}

// The casts leave the out-of-range values of the tables as they are: 24, 60 and 100 all fit in
// eight unsigned bits, so the conversion under test gets to see them and has to refuse them
// itself.
sigzeit::time legal(int h, int mi, int s = 0, int hund = 0) {
  sigzeit::time t;
  t.ti_hour = static_cast<std::uint8_t>(h);
  t.ti_min = static_cast<std::uint8_t>(mi);
  t.ti_sec = static_cast<std::uint8_t>(s);
  t.ti_hund = static_cast<std::uint8_t>(hund);
  return t;
}

// Month and day are cast to signed types, so the row with day -3 arrives as -3 and not as a large
// positive number.
sigzeit::date legal_date(int y, int mo, int d) {
  sigzeit::date x;
  x.da_year = static_cast<std::int16_t>(y);
  x.da_mon = static_cast<std::int8_t>(mo);
  x.da_day = static_cast<std::int8_t>(d);
  return x;
}

// now does two jobs: it fixes the Berlin date that the time of day belongs to, and it decides
// between the two readings of an hour that occurs twice. An empty expected means the time must be
// refused.
struct TimeCase {
  const char* what;
  UtcTime now;
  sigzeit::time t;
  std::optional<UtcTime> expected;
};

TEST(LegalTimeToUtc, TimeOfDayOnTodaysBerlinDate) {
  // Example for the date: at 23:30 UTC on 15 January Berlin already reads 00:30 on the 16th, so
  // legal 00:00 means the start of the 16th, which is 23:00 UTC on the 15th. In the autumn rows
  // 02:30 is 00:30 UTC as CEST and 01:30 UTC as CET, and now picks one.
  const TimeCase cases[] = {
      {"winter: CET is UTC+1", utc(2024, 1, 15, 10, 0), legal(12, 34, 56, 78),
       utc(2024, 1, 15, 11, 34, 56, 780000)},
      {"summer: CEST is UTC+2", utc(2024, 7, 1, 10, 0), legal(12, 0), utc(2024, 7, 1, 10, 0)},
      {"Berlin is already a day ahead of UTC", utc(2024, 1, 15, 23, 30), legal(0, 0),
       utc(2024, 1, 15, 23, 0)},
      {"Berlin is already a day ahead in summer", utc(2024, 7, 1, 22, 30), legal(1, 0),
       utc(2024, 7, 1, 23, 0)},
      {"spring change: the last minute of CET", utc(2024, 3, 31, 0, 0), legal(1, 59),
       utc(2024, 3, 31, 0, 59)},
      {"spring change: 02:30 does not exist", utc(2024, 3, 31, 0, 0), legal(2, 30), std::nullopt},
      {"spring change: 03:00 is CEST", utc(2024, 3, 31, 0, 0), legal(3, 0), utc(2024, 3, 31, 1, 0)},
      {"autumn change: 01:59 is CEST", utc(2024, 10, 27, 3, 0), legal(1, 59),
       utc(2024, 10, 26, 23, 59)},
      {"autumn change: 02:30 twice, set during the first (CEST)", utc(2024, 10, 27, 0, 29),
       legal(2, 30), utc(2024, 10, 27, 0, 30)},
      {"autumn change: 02:30 twice, set during the second (CET)", utc(2024, 10, 27, 1, 29),
       legal(2, 30), utc(2024, 10, 27, 1, 30)},
      {"autumn change: 03:00 is CET", utc(2024, 10, 27, 3, 0), legal(3, 0),
       utc(2024, 10, 27, 2, 0)},
      {"hour 24", utc(2024, 1, 15, 10, 0), legal(24, 0), std::nullopt},
      {"minute 60", utc(2024, 1, 15, 10, 0), legal(12, 60), std::nullopt},
      {"second 60", utc(2024, 1, 15, 10, 0), legal(12, 0, 60), std::nullopt},
      {"hundredths 100", utc(2024, 1, 15, 10, 0), legal(12, 0, 0, 100), std::nullopt},
  };
  for (const TimeCase& c : cases) EXPECT_EQ(legal_time_to_utc(c.t, c.now), c.expected) << c.what;
}

// The counterpart of TimeCase: here the date is given and the Berlin time of day is taken from
// now.
struct DateCase {
  const char* what;
  UtcTime now;
  sigzeit::date d;
  std::optional<UtcTime> expected;
};

TEST(LegalDateToUtc, DateWithTheBerlinTimeOfDayNow) {
  // The half second shows that the fraction of now is carried over to the new date.
  const UtcTime summer_noon = utc(2024, 7, 1, 10, 0, 0, 500000);  // 12:00:00.5 CEST
  // The offset must be that of the target date, not of now: 12:00:00.5 read in summer becomes
  // 11:00:00.5 UTC on 28 February. In the two change-day rows now is 02:30 CEST on 15 April. That
  // time is skipped on 31 March, and on 27 October it falls at 00:30 and 01:30 UTC, of which the
  // first is nearer to April.
  const DateCase cases[] = {
      {"summer time of day onto a winter date", summer_noon, legal_date(2025, 2, 28),
       utc(2025, 2, 28, 11, 0, 0, 500000)},
      {"same season", summer_noon, legal_date(2024, 8, 15), utc(2024, 8, 15, 10, 0, 0, 500000)},
      {"Berlin's time of day, not UTC's, after midnight", utc(2024, 1, 15, 23, 30),
       legal_date(2024, 2, 1), utc(2024, 1, 31, 23, 30)},
      {"leap day", summer_noon, legal_date(2024, 2, 29), utc(2024, 2, 29, 11, 0, 0, 500000)},
      // (the system's zone files list summer time only up to 2037)
      {"last year of listed summer times", summer_noon, legal_date(2037, 7, 1),
       utc(2037, 7, 1, 10, 0, 0, 500000)},
      {"last year a PC takes", summer_noon, legal_date(2099, 12, 31),
       utc(2099, 12, 31, 11, 0, 0, 500000)},
      {"time of day inside the spring gap on that date", utc(2024, 4, 15, 0, 30),
       legal_date(2024, 3, 31), std::nullopt},
      {"time of day repeated on the autumn date: the reading nearer now", utc(2024, 4, 15, 0, 30),
       legal_date(2024, 10, 27), utc(2024, 10, 27, 0, 30)},
      {"month 13", summer_noon, legal_date(2024, 13, 1), std::nullopt},
      {"month 0", summer_noon, legal_date(2024, 0, 1), std::nullopt},
      {"day 0", summer_noon, legal_date(2024, 5, 0), std::nullopt},
      {"day 32", summer_noon, legal_date(2024, 5, 32), std::nullopt},
      {"31 April", summer_noon, legal_date(2024, 4, 31), std::nullopt},
      {"29 February outside a leap year", summer_noon, legal_date(2023, 2, 29), std::nullopt},
      {"negative day", summer_noon, legal_date(2024, 5, -3), std::nullopt},
      {"year 1979", summer_noon, legal_date(1979, 12, 31), std::nullopt},
      {"year 2100", summer_noon, legal_date(2100, 1, 1), std::nullopt},
  };
  for (const DateCase& c : cases) EXPECT_EQ(legal_date_to_utc(c.d, c.now), c.expected) << c.what;
}

// The fake clock calls: a fixed wall time, and the settings recorded instead of made.
timespec fake_now{};
// Shared by the fake calls and the tests, so it outlives a single test and has to be cleared
// before each one.
std::vector<timespec> settings;
int refusal = 0;  // errno of a refused setting, or 0

int read_clock(clockid_t id, timespec* ts) {
  if (id != CLOCK_REALTIME) return -1;
  *ts = fake_now;
  return 0;
}
// Keeps the convention of clock_settime: 0 on success, -1 with the reason in errno on refusal. A
// refused setting returns before it is recorded.
int write_clock(clockid_t id, const timespec* ts) {
  if (id != CLOCK_REALTIME) return -1;
  if (refusal != 0) {
    errno = refusal;
    return -1;
  }
  settings.push_back(*ts);
  return 0;
}

// The clock member is built before SetUp runs, so the fake time is in place only from the test
// body on.
class SystemClockSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto now = utc(2024, 7, 1, 10, 0);  // 12:00 CEST
    fake_now.tv_sec =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    fake_now.tv_nsec = 0;
    settings.clear();
    refusal = 0;
  }
  std::unique_ptr<SystemClock> clock = make_system_clock(read_clock, write_clock);
};

TEST_F(SystemClockSetting, TimeIsSetAsUtc) {
  EXPECT_TRUE(clock->set_time(legal(14, 5, 0, 50)));
  // Stops the test here if nothing was recorded, since settings[0] would then be out of bounds.
  ASSERT_EQ(settings.size(), 1u);
  // 14:05 CEST is 12:05 UTC, and 50 hundredths are 500,000,000 ns.
  EXPECT_EQ(settings[0].tv_sec, std::chrono::duration_cast<std::chrono::seconds>(
                                    utc(2024, 7, 1, 12, 5).time_since_epoch())
                                    .count());
  EXPECT_EQ(settings[0].tv_nsec, 500'000'000);
}

TEST_F(SystemClockSetting, DateIsSetAsUtc) {
  EXPECT_TRUE(clock->set_date(legal_date(2024, 12, 24)));
  ASSERT_EQ(settings.size(), 1u);
  // Noon in Berlin is kept across the change of season: 12:00 CET on 24 December is 11:00 UTC,
  // although now is 10:00 UTC.
  EXPECT_EQ(settings[0].tv_sec, std::chrono::duration_cast<std::chrono::seconds>(
                                    utc(2024, 12, 24, 11, 0).time_since_epoch())
                                    .count());
}

TEST_F(SystemClockSetting, RefusedBySystemIsNotSet) {
  // Both fields below are valid, so the false results can only come from the failing clock call.
  refusal = EPERM;  // no CAP_SYS_TIME
  EXPECT_FALSE(clock->set_time(legal(14, 5)));
  EXPECT_FALSE(clock->set_date(legal_date(2024, 12, 24)));
}

TEST_F(SystemClockSetting, InvalidFieldsNeverReachTheClock) {
  EXPECT_FALSE(clock->set_time(legal(25, 0)));
  EXPECT_FALSE(clock->set_date(legal_date(2024, 13, 1)));
  // refusal is 0 here, so a setting of the real-time clock would have been recorded. The empty
  // list shows that the fields were refused before that call.
  EXPECT_TRUE(settings.empty());
}

}  // namespace
}  // namespace sigzeit::pc::linux_pc
