// The evaluation at the minute mark: the status line of row 25, the hour and minute left for
// the running clock, and the one count per faulty minute.
#include <gtest/gtest.h>

#include <cstring>

#include "decoding/decoding_fixture.h"

namespace sigzeit {
namespace {

using test::background_at;
using test::bits_of;
using test::cells;
using test::colour_at;
using test::Telegramm;

// One row of the table: what goes into the evaluation (t, set, z_bit and the two error counts),
// then what must come out. The cases are filled by position, so a field added or moved here must
// be added or moved in them too.
struct EvaluationCase {
  const char* what;
  Telegramm t;
  std::vector<std::pair<int, int>> set;  // seconds changed after the telegram
  std::uint8_t z_bit, i_fehler;
  float g_fehler;
  const char* row;  // row 25, trailing blanks dropped
  int black_to;     // last black column of row 25 (from column 5)
  std::uint8_t hour, min;
  float zae_fehler;  // after, from 10 before
};

// The fields run minute, hour, day, weekday, month, year, each here at its largest value and with
// both flags set; mittwoch leaves the flags alone.
Telegramm sonntag() {
  Telegramm t{59, 23, 31, 7, 12, 99};
  t.sommer = true;
  t.reserve = true;
  return t;
}

// From column 5 on, the line with 7 : 05 takes 73 of the window's 74 columns. The year 105 adds a
// digit and fills the last column, which scrolls the row empty; with Fehler, one character shorter
// than the time, the same date still fits.
constexpr const char* mittwoch_date =
    "<--Winterzeit    3.05.27 <--Datum    Mittwoch     Orginalantenne";

TEST(MinuteEvaluation, StatusLineHourMinuteAndFaultyMinutes) {
  const Telegramm mittwoch{5, 7, 3, 3, 5, 27};
  // The cases keep only pointers into these strings, so the strings must stay alive and unchanged
  // until the loop ends.
  const std::string clean = std::string("      7 : 05 ") + mittwoch_date;
  const std::string fehler = std::string("     Fehler ") + mittwoch_date;
  const std::string fehlt = "     FEHLER! NICHT 59 IMPULSE SONDERN 58 DURCH STÖRUNGEN";
  const EvaluationCase cases[] = {
      {"clean minute", mittwoch, {}, 59, 0, 0, clean.c_str(), 78, 7, 5, 10},
      {"summer time, reserve antenna, Sunday",
       sonntag(),
       {},
       59,
       0,
       0,
       "     23 : 59 <--Sommerzeit   31.12.99 <--Datum    Sonntag      Reserveantenne",
       78,
       23,
       59,
       10},
      {"seconds 17 and 18 both 0", mittwoch, {{18, 0}}, 59, 0, 0, clean.c_str(), 78, 7, 5, 10},
      {"minute parity fails", mittwoch, {{28, 1}}, 59, 0, 0, fehler.c_str(), 78, 0, 0, 11},
      {"hour parity fails", mittwoch, {{35, 0}}, 59, 0, 0, fehler.c_str(), 78, 0, 0, 11},
      {"date parity is not tested here",
       mittwoch,
       {{58, 1}},
       59,
       0,
       0,
       clean.c_str(),
       78,
       7,
       5,
       10},
      {"weekday 0",
       {5, 7, 3, 0, 5, 27},
       {},
       59,
       0,
       0,
       "      7 : 05 <--Winterzeit    3.05.27 <--Datum    Fehler       Orginalantenne",
       78,
       7,
       5,
       11},
      {"a faulty pulse in a full minute", mittwoch, {}, 59, 1, 0, clean.c_str(), 78, 7, 5, 11},
      {"errors seen live count once", mittwoch, {}, 59, 0, 2, clean.c_str(), 78, 7, 5, 11},
      {"58 seconds", mittwoch, {}, 58, 0, 0, fehlt.c_str(), 57, 0, 0, 11},
      {"60 seconds",
       mittwoch,
       {},
       60,
       0,
       0,
       "     FEHLER! NICHT 59 IMPULSE SONDERN 60 DURCH STÖRUNGEN",
       57,
       0,
       0,
       11},
      {"no second",
       mittwoch,
       {},
       0,
       0,
       0,
       "     FEHLER! NICHT 59 IMPULSE SONDERN  0 DURCH STÖRUNGEN",
       57,
       0,
       0,
       11},
      {"a count of 100 scrolls its window away", mittwoch, {}, 100, 0, 0, "", 57, 0, 0, 11},
      {"a three-digit year scrolls the full line away",
       mittwoch,
       {{57, 1}, {51, 0}},
       59,
       0,
       0,
       "",
       78,
       7,
       5,
       10},
      {"a three-digit year with a time error stays",
       mittwoch,
       {{57, 1}, {51, 0}, {28, 1}},
       59,
       0,
       0,
       "     Fehler <--Winterzeit    3.05.105 <--Datum    Mittwoch     Orginalantenne",
       78,
       0,
       0,
       11},
  };
  for (const EvaluationCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t hour_seen = 99, min_seen = 99;
    float zae_fehler_seen = 0, g_fehler_seen = -1;
    sim::Options o = test::piece_options();
    o.program = [&] {
      decodier_seite();
      window(5, 25, 78, 25);
      textbackground(3);
      cprintf("%s", std::string(40, 'W').c_str());  // an older status line
      const auto bits = bits_of(c.t);
      std::memcpy(zeit, bits.data(), bits.size());
      // Changed after the parity bits are in place, so a single change breaks a parity: minute 5
      // has two ones and parity 0, and second 28 set to 1 makes three. Clearing 51 and setting 57
      // changes two bits, 27 - 2 + 80 = 105, and leaves the date parity even.
      for (auto [second, bit] : c.set) zeit[second] = static_cast<std::uint8_t>(bit);
      z_bit = c.z_bit;
      i_fehler = c.i_fehler;
      g_fehler = c.g_fehler;
      zae_fehler = 10;
      // Starting from 99 shows that the 0 and 0 of a rejected minute are written by auswertung and
      // not left over.
      hour = 99;
      min = 99;
      auswertung(zeit);
      hour_seen = hour;
      min_seen = min;
      zae_fehler_seen = zae_fehler;
      g_fehler_seen = g_fehler;
    };
    const pc::Screen s = sim::run(o).screen;
    std::string row = s.row_text(25);
    // In a blank row find_last_not_of gives npos, npos + 1 wraps to 0 and the whole string is
    // erased, which matches the cases that expect "".
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, c.row);
    for (int x = 5; x <= 78; ++x) {
      EXPECT_EQ(background_at(s, x, 25), x <= c.black_to ? 0 : 7) << x;
      if (x <= c.black_to) {
        EXPECT_EQ(colour_at(s, x, 25), 14) << x;
      }
    }
    EXPECT_EQ(background_at(s, 4, 25), 7);
    EXPECT_EQ(hour_seen, c.hour);
    EXPECT_EQ(min_seen, c.min);
    // A faulty minute adds exactly 1 to the 10 set before, even when g_fehler came in as 2.
    EXPECT_EQ(zae_fehler_seen, c.zae_fehler);
    EXPECT_EQ(g_fehler_seen, 0);
  }
}

}  // namespace
}  // namespace sigzeit
