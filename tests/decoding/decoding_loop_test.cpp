// The decoding stage against a receiver line that follows a script of exact pulse lengths:
// bits and cells, faulty pulses, minute marks, statistics, the keys S, T and ESC, the tone and
// the setting of the clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "decoding/decoding_fixture.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

using sim::key_at;
using test::add_minute;
using test::add_second;
using test::bits_of;
using test::cells;
using test::Phase;
using test::Telegramm;

constexpr std::uint8_t esc = 27;

using test::erste;
using test::zweite;

// A minute from its bits with one second changed: its pulse length and a faulty pulse after it.
struct Change {
  int second = -1;
  std::int64_t pulse_ms = 0;
  std::int64_t extra_ms = 0;
};
void add_changed_minute(std::vector<Phase>& phases, const std::array<std::uint8_t, 59>& bits,
                        Change change) {
  for (int s = 0; s < 59; ++s) {
    const std::int64_t pulse = bits[static_cast<std::size_t>(s)] == 1 ? 200 : 100;
    if (s == change.second) {
      add_second(phases, change.pulse_ms, change.extra_ms);
    } else {
      add_second(phases, pulse);
    }
  }
  phases.push_back({false, 1000});
}

std::string row(const pc::Screen& s, int y) {
  std::string r = s.row_text(y);
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

const std::string status_erste =
    "      7 : 05 <--Winterzeit    3.05.27 <--Datum    Mittwoch     Orginalantenne";

// Takes a copy of the screen at each of the given virtual times (ms), from inside the run.
struct Snapshots {
  std::vector<std::int64_t> at_ms;
  std::vector<pc::Screen> screens;
  void attach(sim::Options& o) {
    o.each_pass = [this] {
      const std::int64_t now_us = pc::machine().time.now_us();
      if (screens.size() < at_ms.size() && now_us == at_ms[screens.size()] * 1000) {
        screens.push_back(test::screen_now());
      }
    };
  }
};

TEST(DecodingStage, ShowsAClockCellsAndLiveFieldsWhileAMinuteRuns) {
  std::vector<Phase> phases;
  add_minute(phases, bits_of(erste));
  add_minute(phases, bits_of(zweite));
  sim::Options o = test::decoding_run(phases);
  o.keys = {key_at(60'000 + 58'500, esc)};
  const sim::Result r = sim::run(o);
  ASSERT_TRUE(r.ended);
  // The cell of second 58 stands in column 78 and the cell row has not scrolled.
  EXPECT_TRUE(test::matches_screen(r.screen, "decoding", "second_58"));
  EXPECT_EQ(cells(r.screen, 2, 15, 2), "  7 : 05 : 58 ");
  EXPECT_EQ(z_bit, 59);
}

TEST(DecodingStage, EvaluatesEveryMinuteAtItsMark) {
  std::vector<Phase> phases;
  add_minute(phases, bits_of(erste));
  add_minute(phases, bits_of(zweite));
  add_second(phases, 100);
  sim::Options o = test::decoding_run(phases);
  o.keys = {key_at(120'500, esc)};
  const sim::Result r = sim::run(o);
  const auto marks = test::evaluations(r);
  ASSERT_TRUE(r.ended);
  ASSERT_EQ(marks.size(), 2U);
  EXPECT_EQ(marks[0].at_ms, 60'000);
  EXPECT_EQ(marks[0].text, status_erste);
  EXPECT_EQ(marks[1].at_ms, 120'000);
  EXPECT_EQ(marks[1].text,
            "      7 : 06 <--Winterzeit    3.05.27 <--Datum    Mittwoch     Orginalantenne");
  EXPECT_EQ(row(r.screen, 23),
            "    0                               0                       0 h : 2 min");
  // the cells of the ended minute are gone; second 0 of the new one is there
  EXPECT_EQ(cells(r.screen, 20, 21, 2), "L ");
  for (int x = 21; x <= 78; ++x) EXPECT_EQ(test::background_at(r.screen, x, 2), 0) << x;
  for (int y : {4, 5, 6, 7, 9, 11, 13, 15, 17}) EXPECT_EQ(cells(r.screen, 8, 13, y), "      ");
  EXPECT_EQ(cells(r.screen, 2, 15, 2), "  7 : 06 : 00 ");
}

struct ClassCase {
  const char* what;
  std::uint8_t low, high;
  std::vector<std::int64_t> pulses;
  const char* cells;  // row 2 from column 20
  std::uint8_t faulty;
};

TEST(DecodingStage, ClassifiesEachPulseLowFirstThenHigh) {
  const ClassCase cases[] = {
      {"bounds belong to their window",
       100,
       200,
       {70, 130, 131, 169, 170, 230, 231, 69},
       "LLHH",
       4},
      {"a length in both windows is a Low", 150, 100, {125, 119, 181, 70, 130}, "LHHL", 1},
      {"a wrapped window takes nothing", 20, 200, {30, 50, 200}, "H", 2},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Phase> phases;
    for (std::int64_t p : c.pulses) add_second(phases, p);
    sim::Options o = test::decoding_run(phases, c.low, c.high);
    o.keys = {key_at(static_cast<std::int64_t>(c.pulses.size()) * 1000, esc)};
    const sim::Result r = sim::run(o);
    const auto marks = test::evaluations(r);
    const std::string expected = c.cells;
    EXPECT_EQ(cells(r.screen, 20, 19 + static_cast<int>(expected.size()) + 1, 2), expected + " ");
    EXPECT_EQ(i_fehler, c.faulty);
    EXPECT_EQ(row(r.screen, 23).substr(0, 5), "    " + std::to_string(c.faulty));
    EXPECT_TRUE(marks.empty());
  }
}

struct GapCase {
  std::int64_t pause_ms;
  bool minute_mark;
};

TEST(DecodingStage, AMinuteGapIsAPauseOf1200TicksOrMore) {
  const GapCase cases[] = {
      {1199, false}, {1200, true}, {40'000, false},  // the 16-bit count has wrapped below zero
  };
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.pause_ms);
    std::vector<Phase> phases = {{true, 100}, {false, c.pause_ms}, {true, 100}, {false, 500}};
    sim::Options o = test::decoding_run(phases);
    o.keys = {key_at(c.pause_ms + 1'000, esc)};
    const sim::Result r = sim::run(o);
    const auto marks = test::evaluations(r);
    if (c.minute_mark) {
      ASSERT_EQ(marks.size(), 1U);
      EXPECT_EQ(marks[0].at_ms, 100 + c.pause_ms);
      EXPECT_EQ(marks[0].text, "     FEHLER! NICHT 59 IMPULSE SONDERN  1 DURCH STÖRUNGEN");
      EXPECT_EQ(z_bit, 1);
    } else {
      EXPECT_TRUE(marks.empty());
      EXPECT_EQ(z_bit, 2);  // the next pulse belongs to the same minute
    }
  }
}

TEST(DecodingStage, AFaultyPulseAfterSecond28ShowsTheVerdictAgain) {
  std::vector<Phase> phases;
  auto bits = bits_of(erste);
  bits[28] = static_cast<std::uint8_t>(1 - bits[28]);  // the minute's parity fails
  add_changed_minute(phases, bits, {28, bits[28] == 1 ? 200 : 100, 150});
  add_minute(phases, bits_of(zweite));
  sim::Options o = test::decoding_run(phases);
  Snapshots snap{{28'500, 29'050, 29'500}, {}};
  snap.attach(o);
  float g_fehler_at_29 = -1;
  std::uint8_t f_pari_at_29 = 0;
  o.each_pass = [&, probe = o.each_pass] {
    probe();
    if (pc::machine().time.now_us() == 29'500'000) {
      g_fehler_at_29 = g_fehler;
      f_pari_at_29 = f_pari;
    }
  };
  o.keys = {key_at(60'500, esc)};
  const sim::Result r = sim::run(o);
  const auto marks = test::evaluations(r);
  ASSERT_EQ(snap.screens.size(), 3U);
  // after second 28: the verdict and a running clock
  EXPECT_EQ(cells(snap.screens[0], 46, 51, 8), "Fehl. ");
  EXPECT_EQ(cells(snap.screens[0], 2, 15, 2), "  0 : 00 : 28 ");
  // after the faulty pulse: the verdict again, one faulty pulse counted, the clock blank
  EXPECT_EQ(cells(snap.screens[1], 46, 51, 8), "Fehl. ");
  EXPECT_EQ(row(snap.screens[1], 23).substr(0, 6), "    1 ");
  EXPECT_EQ(cells(snap.screens[1], 2, 15, 2), "              ");
  EXPECT_EQ(g_fehler_at_29, 2);
  EXPECT_EQ(f_pari_at_29, 1);
  // the clock stays blank for the rest of the minute
  EXPECT_EQ(cells(snap.screens[2], 2, 15, 2), "              ");
  // the minute still has 59 seconds; it counts once, and the new minute starts at 0 faults
  ASSERT_EQ(marks.size(), 1U);
  EXPECT_EQ(marks[0].text,
            "     Fehler <--Winterzeit    3.05.27 <--Datum    Mittwoch     Orginalantenne");
  EXPECT_EQ(row(r.screen, 23),
            "    0                               1                       0 h : 1 min");
  EXPECT_EQ(cells(r.screen, 2, 15, 2), "  0 : 00 : 00 ");  // back with the first pulse
}

TEST(DecodingStage, DecodingTimeRollsOverToHours) {
  std::vector<Phase> phases;
  for (int i = 0; i < 3; ++i) add_minute(phases, bits_of(erste));
  add_second(phases, 100);
  sim::Options o = test::decoding_run(phases);
  o.program = [] {
    test::set_up_as_after_search();
    zae_min = 58;  // the stage keeps the statistics it finds
    decodierung();
  };
  Snapshots snap{{60'500, 120'500, 180'500}, {}};
  snap.attach(o);
  o.keys = {key_at(180'600, esc)};
  sim::run(o);
  ASSERT_EQ(snap.screens.size(), 3U);
  EXPECT_EQ(row(snap.screens[0], 23).substr(60), "0 h : 59 min");
  EXPECT_EQ(row(snap.screens[1], 23).substr(60), "1 h : 0 min");
  EXPECT_EQ(row(snap.screens[2], 23).substr(60), "1 h : 1 min");
}

// ---- Setting the clock ------------------------------------------------------------------------

std::vector<Phase> two_clean_minutes() {
  std::vector<Phase> phases;
  add_minute(phases, bits_of(erste));
  add_minute(phases, bits_of(zweite));
  add_second(phases, 100);
  return phases;
}

std::string note(const pc::Screen& s) {
  return cells(s, 70, 79, 18) + "|" + cells(s, 70, 79, 19) + "|" + cells(s, 70, 79, 20);
}
const std::string note_armed = "Stelle    |gleich    |ein       ";
const std::string note_empty = "          |          |          ";

void expect_set_at(const sim::Result& r, std::int64_t at_us, const Telegramm& t) {
  ASSERT_EQ(r.clock.size(), 2U);
  EXPECT_EQ(r.clock[0].at_us, at_us);
  EXPECT_FALSE(r.clock[0].is_date);
  EXPECT_EQ(r.clock[0].t.ti_hour, t.stunde);
  EXPECT_EQ(r.clock[0].t.ti_min, t.minute);
  EXPECT_EQ(r.clock[0].t.ti_sec, 0);
  EXPECT_EQ(r.clock[0].t.ti_hund, 0);
  EXPECT_EQ(r.clock[1].at_us, at_us);
  EXPECT_TRUE(r.clock[1].is_date);
  EXPECT_EQ(r.clock[1].d.da_year, 2000 + t.jahr);
  EXPECT_EQ(r.clock[1].d.da_mon, t.monat);
  EXPECT_EQ(r.clock[1].d.da_day, t.tag);
}

struct ArmCase {
  const char* what;
  sim::ScriptedKey key;
};

TEST(ClockSetting, ArmedTheClockIsSetAtTheStartOfTheNextCleanMinute) {
  const ArmCase cases[] = {
      {"S", key_at(30'000, 'S')},
      {"s", key_at(30'000, 's')},
      {"Del, whose scan code is that of S", sim::extended_key_at(30'000, pc::scan::del)},
      {"S in the last second of the minute", key_at(59'500, 'S')},
  };
  for (const ArmCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Options o = test::decoding_run(two_clean_minutes());
    Snapshots snap{{59'990, 60'500}, {}};
    snap.attach(o);
    o.keys = {c.key, key_at(120'500, esc)};
    const sim::Result r = sim::run(o);
    ASSERT_EQ(snap.screens.size(), 2U);
    EXPECT_EQ(note(snap.screens[0]), note_armed);
    EXPECT_EQ(test::colour_at(snap.screens[0], 70, 18), 4);
    EXPECT_EQ(note(snap.screens[1]), note_empty);
    // set once, at the start of second 0, not again at the next clean minute
    expect_set_at(r, 60'000'000, erste);
    EXPECT_EQ(bios, 0);
  }
}

struct UncleanCase {
  const char* what;
  Change change;
  bool flip_minute_parity;
};

TEST(ClockSetting, AnUncleanMinuteLeavesTheArmingForTheNextOne) {
  const auto bits = bits_of(erste);
  const std::int64_t pulse_30 = bits[30] == 1 ? 200 : 100;
  const UncleanCase cases[] = {
      {"a faulty pulse", {30, pulse_30, 150}, false},
      {"a failed parity", {}, true},
      {"a missing pulse", {30, 0, 0}, false},
  };
  for (const UncleanCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = bits;
    if (c.flip_minute_parity) first[28] = static_cast<std::uint8_t>(1 - first[28]);
    std::vector<Phase> phases;
    add_changed_minute(phases, first, c.change);
    add_minute(phases, bits_of(zweite));
    add_second(phases, 100);
    sim::Options o = test::decoding_run(phases);
    Snapshots snap{{60'500, 120'500}, {}};
    snap.attach(o);
    o.keys = {key_at(1'000, 'S'), key_at(121'000, esc)};
    const sim::Result r = sim::run(o);
    ASSERT_EQ(snap.screens.size(), 2U);
    EXPECT_EQ(note(snap.screens[0]), note_armed);
    EXPECT_EQ(note(snap.screens[1]), note_empty);
    expect_set_at(r, 120'000'000, zweite);
  }
}

TEST(ClockSetting, ARefusedClockIsReportedAndEndsTheArming) {
  sim::Options o = test::decoding_run(two_clean_minutes());
  o.clock_refuses = true;
  Snapshots snap{{60'500, 90'500}, {}};
  snap.attach(o);
  o.keys = {key_at(30'000, 'S'), key_at(90'000, 'S'), key_at(120'500, esc)};
  const sim::Result r = sim::run(o);
  const auto marks = test::evaluations(r);
  ASSERT_EQ(snap.screens.size(), 2U);
  EXPECT_EQ(note(snap.screens[0]), "Uhr nicht |gestellt  |(Rechte)  ");
  EXPECT_EQ(test::colour_at(snap.screens[0], 70, 18), 4);
  EXPECT_EQ(test::background_at(snap.screens[0], 70, 18), 7);
  // the rest of the minute mark went on as usual
  EXPECT_EQ(marks.front().text, status_erste);
  // S again shows its note cleanly
  EXPECT_EQ(note(snap.screens[1]), note_armed);
  // the time was tried once at the first clean minute, the date not after a refused time,
  // and the second S tried again at the next clean minute
  ASSERT_EQ(r.clock.size(), 2U);
  EXPECT_EQ(r.clock[0].at_us, 60'000'000);
  EXPECT_FALSE(r.clock[0].is_date);
  EXPECT_EQ(r.clock[1].at_us, 120'000'000);
  EXPECT_FALSE(r.clock[1].is_date);
}

// ---- The tone and the keys ----------------------------------------------------------------

TEST(DecodingTone, FollowsThePulsesAndTheTKey) {
  // seconds 0 to 5 are all Lows (100 ms)
  std::vector<Phase> phases;
  add_minute(phases, bits_of(erste));
  sim::Options o = test::decoding_run(phases);
  o.keys = {key_at(1'050, 'T'),  // during the pulse of second 1: it ends audibly
            key_at(3'500, 't'),  // in the pause: the pulse of second 4 sounds again
            key_at(4'600, 'T'), key_at(4'700, 'T'),  // twice: as it was
            key_at(5'050, 13),  key_at(5'060, 'x'),  // nothing
            key_at(6'050, esc)};                     // during a pulse: silence
  const sim::Result r = sim::run(o);
  const auto marks = test::evaluations(r);
  ASSERT_TRUE(r.ended);
  const std::vector<sim::SpeakerEvent> expected = {
      {0, true},         {100'000, false},
      {1'000'000, true}, {1'100'000, false},
      {4'000'000, true}, {4'100'000, false},
      {5'000'000, true}, {5'100'000, false},
      {6'000'000, true}, {r.speaker.back().at_us, false}};
  EXPECT_EQ(r.speaker, expected);
  EXPECT_LT(r.speaker.back().at_us, 6'100'000);
  EXPECT_EQ(marks.size(), 0U);
}

TEST(DecodingTone, SoundsThroughTheMinuteMark) {
  std::vector<Phase> phases;
  add_minute(phases, bits_of(erste));
  add_second(phases, 100);
  sim::Options o = test::decoding_run(phases);
  o.keys = {key_at(60'500, esc)};
  const sim::Result r = sim::run(o);
  const auto on_at_mark =
      std::find(r.speaker.begin(), r.speaker.end(), sim::SpeakerEvent{60'000'000, true});
  ASSERT_NE(on_at_mark, r.speaker.end());
  ASSERT_NE(on_at_mark + 1, r.speaker.end());
  EXPECT_EQ(*(on_at_mark + 1), (sim::SpeakerEvent{60'100'000, false}));
}

// ---- When the first pulse is missed ---------------------------------------------------------

TEST(DecodingStage, APulseOfSecond0AlreadyOverGivesA58SecondMinute) {
  // The page took longer than the pulse of second 0: sampling starts in the pause after it.
  std::vector<Phase> phases = {{false, 900}};
  const auto bits = bits_of(erste);
  for (int s = 1; s < 59; ++s)
    add_second(phases, bits[static_cast<std::size_t>(s)] == 1 ? 200 : 100);
  phases.push_back({false, 1000});
  add_minute(phases, bits_of(zweite));
  sim::Options o = test::decoding_run(phases);
  o.keys = {key_at(60'000, esc)};
  const sim::Result r = sim::run(o);
  const auto marks = test::evaluations(r);
  ASSERT_FALSE(marks.empty());
  EXPECT_EQ(marks[0].at_ms, 59'900);
  EXPECT_EQ(marks[0].text, "     FEHLER! NICHT 59 IMPULSE SONDERN 58 DURCH STÖRUNGEN");
}

struct SlowCase {
  const char* what;
  std::uint8_t low, high;
  bool clean;
};

TEST(DecodingStage, OnASlowPcTheWindowsMustFitTheTicks) {
  // 1.3 ms per pass: 100 ms are 77 ticks and 200 ms are 154.
  const SlowCase cases[] = {
      {"centres for a fast PC", 100, 200, false},
      {"centres moved for this PC", 75, 155, true},
  };
  const auto bits = bits_of(erste);
  const auto lows = std::count(bits.begin(), bits.end(), 0);
  for (const SlowCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Phase> phases;
    add_minute(phases, bits);
    add_minute(phases, bits_of(zweite));
    sim::Options o = test::decoding_run(phases, c.low, c.high);
    o.extra_us_per_pass = 300;
    o.keys = {key_at(61'000, esc)};
    const sim::Result r = sim::run(o);
    const auto marks = test::evaluations(r);
    ASSERT_FALSE(marks.empty());
    if (c.clean) {
      EXPECT_EQ(marks[0].text, status_erste);
    } else {
      // only the Lows were taken
      EXPECT_EQ(marks[0].text, "     FEHLER! NICHT 59 IMPULSE SONDERN " + std::to_string(lows) +
                                   " DURCH STÖRUNGEN");
    }
  }
}

}  // namespace
}  // namespace sigzeit
