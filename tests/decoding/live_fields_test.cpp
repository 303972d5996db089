// The live cells: what each completed field prints where, the decoded values kept for the
// clock, and the errors a failed parity or a weekday 0 books.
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

// The numbers are copied from the program's globals while the piece is still running. The screen
// comes from the result of the run and so includes the X printed at the end.
struct Seen {
  pc::Screen screen{};
  float g_fehler = 0;
  std::uint8_t f_pari = 0, mmin = 0, hhour = 0;
  std::int8_t dday = 0, mmon = 0;
  std::int16_t yyear = 0;
};

// Draws the page, puts the telegram into zeit (then the changes), calls anzeigen with z_bit,
// and prints "X" to see where the console was left.
Seen show(const Telegramm& t, std::uint8_t z, const std::vector<std::pair<int, int>>& set = {}) {
  Seen seen;
  sim::Options o = test::piece_options();
  o.program = [&] {
    decodier_seite();
    const auto bits = bits_of(t);
    std::memcpy(zeit, bits.data(), bits.size());
    // The changes must follow the memcpy, which would otherwise overwrite them. They alter single
    // bits without recomputing the parity, and this is how the cases produce a failed check.
    for (auto [second, bit] : set) zeit[second] = static_cast<std::uint8_t>(bit);
    z_bit = z;
    anzeigen();
    cprintf("X");
    seen.g_fehler = g_fehler;
    seen.f_pari = f_pari;
    seen.mmin = mmin;
    seen.hhour = hhour;
    seen.dday = dday;
    seen.mmon = mmon;
    seen.yyear = yyear;
  };
  seen.screen = sim::run(o).screen;
  return seen;
}

// z_bit is one more than the last second of the field under test, because it counts the seconds
// already stored: the minute ends with second 27 and shows at 28, its parity bit is second 28 and
// shows at 29.
struct CellCase {
  const char* what;
  Telegramm t;
  std::uint8_t z_bit;
  std::vector<std::pair<int, int>> set;  // seconds changed after the telegram
  int l, r, y;                           // the live cell
  const char* text;                      // its whole width
  float g_fehler;
  std::uint8_t f_pari;
};

TEST(LiveFields, EachFieldInItsCell) {
  Telegramm sommer;
  sommer.sommer = true;
  Telegramm mittwoch;
  mittwoch.wochentag = 3;
  // A parity bit makes the number of ones in its group even. Minute 1 has a single one, so second
  // 28 is 1 and clearing it fails; the date group of 24, 5, 12 and 27 has ten ones, so second 58
  // is 0 and setting it fails. Year 165 is all eight year bits set: 1 + 2 + 4 + 8 units and 10 +
  // 20 + 40 + 80 tens.
  const CellCase cases[] = {
      {"antenna no", {}, 16, {}, 8, 13, 4, "nein  ", 0, 0},
      {"antenna yes", {}, 16, {{15, 1}}, 8, 13, 4, "ja    ", 0, 0},
      {"announcement", {}, 17, {{16, 1}}, 8, 13, 5, "ja    ", 0, 0},
      {"summer time", sommer, 18, {}, 8, 13, 6, "ja    ", 0, 0},
      {"winter time", {}, 18, {}, 8, 13, 6, "nein  ", 0, 0},
      {"leap second", {}, 20, {{19, 1}}, 8, 13, 7, "ja    ", 0, 0},
      {"minute 5", {5, 0}, 28, {}, 8, 13, 9, "05    ", 0, 0},
      {"minute 1 parity holds", {1, 0}, 29, {}, 46, 51, 8, "OK    ", 0, 0},
      {"minute 1 parity fails", {1, 0}, 29, {{28, 0}}, 46, 51, 8, "Fehl. ", 1, 1},
      {"hour 7", {0, 7}, 35, {}, 8, 13, 11, " 7    ", 0, 0},
      {"hour parity fails", {0, 7}, 36, {{35, 0}}, 53, 58, 8, "Fehl. ", 1, 1},
      {"day 31", {0, 0, 31}, 42, {}, 8, 13, 13, "31    ", 0, 0},
      {"weekday 3", mittwoch, 45, {}, 3, 13, 15, " (3) Mit.  ", 0, 0},
      {"weekday 0 counts an error", {0, 0, 1, 0}, 45, {}, 3, 13, 15, " (0) Feh.  ", 1, 0},
      {"month 3", {0, 0, 1, 1, 3}, 50, {}, 3, 13, 17, "(03) Mär.  ", 0, 0},
      {"month 5 ends in a blank", {0, 0, 1, 1, 5}, 50, {}, 3, 13, 17, "(05) Mai   ", 0, 0},
      {"month 0 counts nothing", {0, 0, 1, 1, 0}, 50, {}, 3, 13, 17, "(00) Feh.  ", 0, 0},
      {"month 15 only its number", {0, 0, 1, 1, 15}, 50, {}, 3, 13, 17, "(15)       ", 0, 0},
      {"year 10", {0, 0, 1, 1, 1, 10}, 58, {}, 72, 76, 15, "10   ", 0, 0},
      {"year 0", {0, 0, 1, 1, 1, 0}, 58, {}, 72, 76, 15, "00   ", 0, 0},
      {"year 165",
       {0, 0, 1, 1, 1, 0},
       58,
       {{50, 1}, {51, 1}, {52, 1}, {53, 1}, {54, 1}, {55, 1}, {56, 1}, {57, 1}},
       72,
       76,
       15,
       "165  ",
       0,
       0},
      {"date parity holds", {0, 0, 24, 5, 12, 27}, 59, {}, 74, 79, 8, "OK    ", 0, 0},
      {"date parity fails", {0, 0, 24, 5, 12, 27}, 59, {{58, 1}}, 74, 79, 8, "Fehl. ", 1, 1},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Seen s = show(c.t, c.z_bit, c.set);
    EXPECT_EQ(cells(s.screen, c.l, c.r, c.y), c.text);
    EXPECT_EQ(colour_at(s.screen, c.l, c.y), 6);
    EXPECT_EQ(background_at(s.screen, c.l, c.y), 7);
    // Only a failed parity raises both g_fehler and f_pari. Weekday 0 raises g_fehler alone, and
    // month 0 raises neither although it also prints Feh.
    EXPECT_EQ(s.g_fehler, c.g_fehler);
    EXPECT_EQ(s.f_pari, c.f_pari);
    // back in the resting state
    EXPECT_EQ(cells(s.screen, 20, 20, 2), "X");
    EXPECT_EQ(colour_at(s.screen, 20, 2), 15);
  }
}

// Each value is read at the z_bit that completes its field. The telegram carries two digits of the
// year, and yyear holds them with 2000 added, so 99 becomes 2099.
TEST(LiveFields, KeepsTheDecodedValuesForTheClock) {
  const Telegramm t{47, 23, 31, 5, 12, 99};
  EXPECT_EQ(show(t, 28).mmin, 47);
  EXPECT_EQ(show(t, 35).hhour, 23);
  EXPECT_EQ(show(t, 42).dday, 31);
  EXPECT_EQ(show(t, 50).mmon, 12);
  EXPECT_EQ(show(t, 58).yyear, 2099);
  // kept even when the group's parity then fails
  EXPECT_EQ(show(t, 28, {{28, 1 - bits_of(t)[28]}}).mmin, 47);
}

TEST(LiveFields, OtherSecondsLeaveScreenWindowAndColoursAlone) {
  // These counts complete no field: some lie between fields or inside one, while 60 and 200 lie
  // past the last second of a normal minute.
  for (std::uint8_t z : {0, 15, 19, 21, 30, 57, 60, 200}) {
    sim::Options o = test::piece_options();
    pc::Screen before{};
    o.program = [&] {
      decodier_seite();
      window(30, 20, 40, 20);
      textcolor(1);
      textbackground(3);
      // The picture is taken after the window and colours are changed but before anzeigen, so any
      // difference later comes from anzeigen or the X.
      before = test::screen_now();
      z_bit = z;
      anzeigen();
      cprintf("X");
    };
    const pc::Screen after = sim::run(o).screen;
    SCOPED_TRACE(static_cast<int>(z));
    EXPECT_EQ(cells(after, 30, 30, 20), "X");
    EXPECT_EQ(colour_at(after, 30, 20), 1);
    EXPECT_EQ(background_at(after, 30, 20), 3);
    pc::Screen expected = before;
    // The cell that received the X is copied over, which lets the comparison below demand that
    // every other cell is unchanged in text and colour.
    expected.at(30, 20) = after.at(30, 20);
    EXPECT_EQ(expected.cells, after.cells);
  }
}

TEST(LiveFields, AVerdictShownAgainCountsAgain) {
  // A faulty pulse right after second 28 leaves z_bit at 29: the verdict comes twice.
  sim::Options o = test::piece_options();
  float g = 0;
  std::uint8_t f = 0;
  pc::Screen s{};
  o.program = [&] {
    decodier_seite();
    const auto bits = bits_of({1, 0});
    std::memcpy(zeit, bits.data(), bits.size());
    // Minute 1 needs its parity bit set, so clearing second 28 makes the check fail on both calls.
    zeit[28] = 0;
    z_bit = 29;
    anzeigen();
    anzeigen();
    g = g_fehler;
    f = f_pari;
    s = test::screen_now();
  };
  sim::run(o);
  EXPECT_EQ(cells(s, 46, 51, 8), "Fehl. ");
  // g_fehler is a running count and goes up by one with each call, while f_pari is a flag that
  // stays at 1.
  EXPECT_EQ(g, 2);
  EXPECT_EQ(f, 1);
}

}  // namespace
}  // namespace sigzeit
