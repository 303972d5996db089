// The whole program against the simulated receiver: through the three set-up stages into
// decoding, then minute after minute across hours, days, months, years, the two changes of
// summer time and an inserted leap second.
#include <gtest/gtest.h>

#include "decoding/decoding_fixture.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

// Enter takes the program through the set-up stages and Esc ends the decoding.
constexpr std::uint8_t enter = 13, esc = 27;

// The transmitter starts half a minute before a mark, so marks fall at 30 s, 90 s and 150 s. The
// minute from 30 s to 90 s is the first one received whole, which is why the first expected line
// is start time plus 90 s: 07:57:30 gives 7 : 59.
struct Journey {
  const char* what;
  const char* receiver;             // the words after "sim"; the transmitter starts at hh:mm:30
  std::vector<std::string> status;  // row 25 at the minute marks from 90 s after the start
  std::int64_t last_mark_ms;
};

// In the leap second journey the minute that starts at 90 s lasts 61 s, so the next marks come at
// 151 s and 211 s. Its 60 pulses give the error line in place of 2 : 00, and the minute after it
// decodes normally again. The leap date is the UTC day, which ends at 02:00 summer time on 1 July.
TEST(EndToEnd, MinuteAfterMinuteFromTheSimulatedReceiver) {
  const Journey journeys[] = {
      {"across an hour",
       "start=2027-05-03T07:57:30",
       {"      7 : 59 <--Sommerzeit    3.05.27 <--Datum    Montag       Orginalantenne",
        "      8 : 00 <--Sommerzeit    3.05.27 <--Datum    Montag       Orginalantenne"},
       150'000},
      {"midnight at the end of a year",
       "start=2027-12-31T23:57:30",
       {"     23 : 59 <--Winterzeit   31.12.27 <--Datum    Freitag      Orginalantenne",
        "      0 : 00 <--Winterzeit    1.01.28 <--Datum    Samstag      Orginalantenne"},
       150'000},
      {"the end of a month",
       "start=2027-04-30T23:57:30",
       {"     23 : 59 <--Sommerzeit   30.04.27 <--Datum    Freitag      Orginalantenne",
        "      0 : 00 <--Sommerzeit    1.05.27 <--Datum    Samstag      Orginalantenne"},
       150'000},
      {"summer time begins",
       "start=2027-03-28T01:57:30",
       {"      1 : 59 <--Winterzeit   28.03.27 <--Datum    Sonntag      Orginalantenne",
        "      3 : 00 <--Sommerzeit   28.03.27 <--Datum    Sonntag      Orginalantenne"},
       150'000},
      {"summer time ends",
       "start=2027-10-31T02:57:30",
       {"      2 : 59 <--Sommerzeit   31.10.27 <--Datum    Sonntag      Orginalantenne",
        "      2 : 00 <--Winterzeit   31.10.27 <--Datum    Sonntag      Orginalantenne"},
       150'000},
      {"an inserted leap second: 60 pulses",
       "start=2027-07-01T01:57:30 leap=2027-06-30",
       {"      1 : 59 <--Sommerzeit    1.07.27 <--Datum    Donnerstag   Orginalantenne",
        "     FEHLER! NICHT 59 IMPULSE SONDERN 60 DURCH STÖRUNGEN",
        "      2 : 01 <--Sommerzeit    1.07.27 <--Datum    Donnerstag   Orginalantenne"},
       211'000},
  };
  for (const Journey& j : journeys) {
    SCOPED_TRACE(j.what);
    test::ScratchDir dir;
    test::write_file(dir / "SIGZEIT.INI", test::settings());
    test::write_file(dir / "sigzeit.conf", std::string("COM1 = sim ") + j.receiver + "\n");
    sim::Options o;
    o.dir = dir.path();
    o.limit_ms = j.last_mark_ms + 10'000;
    // Esc comes half a second after the last mark, late enough for that mark's status line to be
    // written and long before another mark could add one.
    o.keys = {sim::key_at(500, enter), sim::key_at(3'500, enter),
              sim::key_at(j.last_mark_ms + 500, esc)};
    const sim::Result r = sim::run(o);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.diagnostics, "");
    std::vector<std::string> seen;
    // The lower bound of 60 s lies between the mark at 30 s and the first evaluated one at 90 s,
    // so status lines of the set-up stages stay out.
    for (const sim::StatusLine& s : r.status)
      if (s.at_ms >= 60'000 && s.at_ms <= j.last_mark_ms)
        seen.push_back(s.text);  // not the closing screen
    // Whole lists are compared, so an extra, missing or swapped status line fails as well as a
    // wrong text.
    EXPECT_EQ(seen, j.status);
  }
}

// S is pressed at 100 s, between the marks at 90 s and 150 s, so the setting waits for the mark at
// 150 s. 23:57:30 plus 150 s is midnight, and the date must already be that of the new year.
TEST(EndToEnd, SetsTheClockToTheMinuteThatBegins) {
  test::ScratchDir dir;
  test::write_file(dir / "SIGZEIT.INI", test::settings());
  test::write_file(dir / "sigzeit.conf", "COM1 = sim start=2027-12-31T23:57:30\n");
  sim::Options o;
  o.dir = dir.path();
  o.limit_ms = 200'000;
  o.keys = {sim::key_at(500, enter), sim::key_at(3'500, enter), sim::key_at(100'000, 'S'),
            sim::key_at(150'500, esc)};
  const sim::Result r = sim::run(o);
  // Entry 0 is the time and entry 1 the date. The assertion stops the test before either is read
  // from a shorter list.
  ASSERT_EQ(r.clock.size(), 2U);
  // Clock events are stamped in microseconds, keys in milliseconds; the setting must fall exactly
  // on the mark, with no delay allowed.
  EXPECT_EQ(r.clock[0].at_us, 150'000'000);
  EXPECT_EQ(r.clock[0].t.ti_hour, 0);
  EXPECT_EQ(r.clock[0].t.ti_min, 0);
  EXPECT_EQ(r.clock[0].t.ti_sec, 0);
  EXPECT_EQ(r.clock[0].t.ti_hund, 0);
  EXPECT_TRUE(r.clock[1].is_date);
  EXPECT_EQ(r.clock[1].d.da_year, 2028);
  EXPECT_EQ(r.clock[1].d.da_mon, 1);
  EXPECT_EQ(r.clock[1].d.da_day, 1);
}

}  // namespace
}  // namespace sigzeit
