// The decoding page: its drawing, the running clock, the emptying of the live cells and the
// statistics line, each run as a piece of the program on the simulated PC.
#include <gtest/gtest.h>

#include "decoding/decoding_fixture.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

using test::background_at;
using test::cells;
using test::colour_at;

// Each call takes fresh piece_options and replaces only the program, so no piece inherits
// another's options. The lambdas capture test locals by reference and the tests read those locals
// afterwards, which relies on the piece having run within sim::run.
sim::Result run_piece(std::function<void()> piece) {
  sim::Options o = test::piece_options();
  o.program = std::move(piece);
  return sim::run(o);
}

TEST(DecodingPage, DrawsTheWholePage) {
  const sim::Result r = run_piece([] { decodier_seite(); });
  ASSERT_TRUE(r.ended);
  EXPECT_TRUE(test::matches_screen(r.screen, "decoding", "page"));
}

// The X is printed without any window, colour or cursor call before it, so it lands wherever
// decodier_seite left the console: column 20 of row 2, colour 15 on background 0. Other tests
// print the same X after uhr or anzeigen to see that these return to this state.
TEST(DecodingPage, EndsInTheRestingStateOfTheCellRow) {
  const sim::Result r = run_piece([] {
    decodier_seite();
    cprintf("X");
  });
  EXPECT_EQ(cells(r.screen, 20, 20, 2), "X");
  EXPECT_EQ(colour_at(r.screen, 20, 2), 15);
  EXPECT_EQ(background_at(r.screen, 20, 2), 0);
}

struct ClockCase {
  const char* what;
  std::uint8_t i_fehler, hour, min, z_bit;
  const char* field;  // columns 2-15 of row 2
};

// The second shown is z_bit - 1, worked out as a signed number: 59 gives 58, 61 gives 60, and a
// wrapped 0 gives -1 and not 255. With two digits the text takes 13 of the 14 columns. z_bit 101
// gives 100, whose third digit reaches column 15, and writing the last cell of a one-row window
// scrolls its text out.
TEST(RunningClock, ShowsHourMinuteAndTheSecondJustReceived) {
  const ClockCase cases[] = {
      {"first second of the stage", 0, 0, 0, 1, "  0 : 00 : 00 "},
      {"hour right-aligned, minute with zero", 0, 7, 5, 59, "  7 : 05 : 58 "},
      {"seconds go on past 58", 0, 23, 59, 61, " 23 : 59 : 60 "},
      {"after a wrap the second is -1", 0, 1, 2, 0, "  1 : 02 : -1 "},
      {"a faulty pulse blanks the clock", 1, 7, 5, 30, "              "},
      {"three-digit second scrolls the field away", 0, 7, 5, 101, "              "},
  };
  for (const ClockCase& c : cases) {
    const sim::Result r = run_piece([&c] {
      decodier_seite();
      window(2, 2, 15, 2);
      textbackground(0);
      cprintf("##############");  // an old clock text, to see what uhr leaves of it
      i_fehler = c.i_fehler;
      hour = c.hour;
      min = c.min;
      z_bit = c.z_bit;
      uhr();
      cprintf("X");  // lands in the resting state
    });
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cells(r.screen, 2, 15, 2), c.field);
    for (int x = 2; x <= 15; ++x) EXPECT_EQ(background_at(r.screen, x, 2), 0) << x;
    // field[2] stands for column 4, the last digit of the hour, and is blank only where no clock
    // is expected, so the colour check is left out there. Column 3 is checked even for a one-digit
    // hour, because a printed blank carries its text colour too.
    if (c.field[2] != ' ') {
      EXPECT_EQ(colour_at(r.screen, 3, 2), 14);
    }
    EXPECT_EQ(cells(r.screen, 20, 20, 2), "X");
    EXPECT_EQ(colour_at(r.screen, 20, 2), 15);
  }
}

// Colours 6 on 3 are not those of the page, so a column that loeschen misses keeps background 3
// and fails the check for 7. The Z shows that the text goes as well as the colour.
TEST(LiveCellClearing, EmptiesTheThirteenCellsAndNothingElse) {
  struct Place {
    int l, t, r, b;
  };
  // Each place is left, top, right and bottom as window takes them, 1-based and inclusive. A live
  // cell added to the page needs an entry here, or its clearing goes untested.
  const Place live[] = {{8, 4, 13, 4},   {8, 5, 13, 5},    {8, 6, 13, 6},   {8, 7, 13, 7},
                        {8, 9, 13, 9},   {8, 11, 13, 11},  {8, 13, 13, 13}, {3, 15, 13, 15},
                        {3, 17, 13, 17}, {72, 15, 76, 15}, {46, 8, 51, 8},  {53, 8, 58, 8},
                        {74, 8, 79, 8}};
  // The clock, the cell row, a box at the lower right and the status row get a W that must survive
  // loeschen. They are not cleared first, so the rest of their page text stays.
  const Place others[] = {{2, 2, 15, 2}, {20, 2, 78, 2}, {70, 18, 79, 20}, {5, 25, 78, 25}};
  const sim::Result r = run_piece([&] {
    decodier_seite();
    textcolor(6);
    textbackground(3);
    for (const Place& p : live) {
      window(p.l, p.t, p.r, p.b);
      clrscr();
      cprintf("Z");
    }
    for (const Place& p : others) {
      window(p.l, p.t, p.r, p.b);
      cprintf("W");
    }
    loeschen();
  });
  // Checking row p.t alone is enough because each live cell is one row high.
  for (const Place& p : live) {
    for (int x = p.l; x <= p.r; ++x) {
      EXPECT_EQ(cells(r.screen, x, x, p.t), " ") << x << "," << p.t;
      EXPECT_EQ(background_at(r.screen, x, p.t), 7) << x << "," << p.t;
    }
  }
  for (const Place& p : others) EXPECT_EQ(cells(r.screen, p.l, p.l, p.t), "W") << p.l << "," << p.t;
}

// fehlimpulse reaches statistik as its argument, while zae_fehler and zae_min are globals that the
// piece sets before the call. g_h and g_min are the values expected in the globals of the same
// names afterwards.
struct StatisticsCase {
  std::uint8_t fehlimpulse;
  float zae_fehler, zae_min;
  const char* row;  // row 23 without trailing blanks
  float g_h, g_min;
};

// The minutes are split at 60: 59 stays 0 h 59, 61 becomes 1 h 1, and 1500 becomes 25 h 0, since
// hours do not roll over into days. The counts are left-aligned, so a longer number pushes the
// text after it to the right.
TEST(StatisticsLine, FaultyPulsesFaultyMinutesAndDecodingTime) {
  const StatisticsCase cases[] = {
      {0, 0, 59, "    0                               0                       0 h : 59 min", 0, 59},
      {0, 0, 60, "    0                               0                       1 h : 0 min", 1, 0},
      {3, 12, 61, "    3                               12                       1 h : 1 min", 1, 1},
      {255, 100, 1500,
       "    255                               100                       25 h : 0 min", 25, 0},
  };
  for (const StatisticsCase& c : cases) {
    // No case expects -1, so a value that was never copied out of the piece cannot pass for a
    // result.
    float g_h_seen = -1, g_min_seen = -1;
    const sim::Result r = run_piece([&] {
      decodier_seite();
      zae_fehler = c.zae_fehler;
      zae_min = c.zae_min;
      statistik(c.fehlimpulse);
      g_h_seen = g_h;
      g_min_seen = g_min;
    });
    SCOPED_TRACE(c.row);
    std::string row = r.screen.row_text(23);
    // On a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row
    // is erased and the comparison still works.
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(g_h_seen, c.g_h);
    EXPECT_EQ(g_min_seen, c.g_min);
    EXPECT_EQ(colour_at(r.screen, 5, 23), 2);
    // the last digit of the hours stands in the column of the blank before "h" (0-based)
    EXPECT_EQ(colour_at(r.screen, static_cast<int>(row.find(" h :")), 23), 12);
    for (int x = 1; x <= 80; ++x) EXPECT_EQ(background_at(r.screen, x, 23), 7) << x;
  }
}

}  // namespace
}  // namespace sigzeit
