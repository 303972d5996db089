// The calibration page: the page itself, the measurement column with its marks and scrolling,
// the arrow keys that move the window centres, the polarity it learns and its tone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/program.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/sim/harness.h"
#include "support/pulses.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

using test::down_ms;
using test::up_ms;

// The measurement column (columns 60-80) of row y, trailing blanks dropped.
std::string column(const pc::Screen& s, int y) {
  std::string text;
  for (int x = 60; x <= 80; ++x) text += pc::cp437_glyph_utf8(s.at(x, y).ch);
  // For a blank row find_last_not_of returns npos, and npos + 1 is 0, so the whole text is erased
  // and the result is empty.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Runs kalibrierung() alone in the simulator. A test builds it from the line's levels, adjusts
// low, high, impuls_before or options.keys, calls go() and then reads the screen or the _after
// members. Both lambdas capture this, so the object has to stay where it was built: the callbacks
// of a copy would still use the original's members.
struct Calibration {
  sim::Options options;
  std::uint8_t low = 100, high = 200;
  std::uint8_t impuls_before = 0;
  // Refreshed on each pass, so after go() these hold the globals as the last pass saw them, even
  // if the time limit comes before kalibrierung() returns.
  std::uint8_t impuls_after = 0;
  std::uint8_t low_after = 0, high_after = 0;

  // The stage on its own, COM1 CTS behind the given line, from the first tick at 0 ms.
  explicit Calibration(std::vector<test::Level> levels) {
    options.limit_ms = 1000;  // the script and one second more
    // The durations have to be summed before the next statement moves levels away.
    for (const test::Level& level : levels) options.limit_ms += level.duration_us / 1000;
    options.com[0] = test::pulse_line(std::move(levels));
    options.program = [this] {
      test::select_port(1, 0);
      // The globals are set when the run begins, not in the constructor, so members changed after
      // construction still count. They must be in place before kalibrierung() starts.
      low_m = low;
      high_m = high;
      impuls = impuls_before;
      kalibrierung();
    };
    options.each_pass = [this] {
      impuls_after = impuls;
      low_after = low_m;
      high_after = high_m;
    };
  }
  sim::Result go() { return sim::run(options); }
};

// ENTER at 10 ms takes the program from the selection page to this one, with the centres read from
// the settings file.
TEST(CalibrationPage, AsDrawn) {
  test::ScratchDir dir;
  test::write_file(dir / "SIGZEIT.INI", test::settings(1, 0, 100, 200));
  sim::Options options;
  options.dir = dir.path();
  options.com[0] = test::pulse_line({down_ms(1)});
  options.keys = {sim::key_at(10, 13)};
  options.limit_ms = 100;
  const sim::Result r = sim::run(options);
  EXPECT_TRUE(test::matches_screen(r.screen, "stages", "calibration"));
}

// Both windows are tested on their own; the marks stand before the length.
TEST(CalibrationColumn, MarksAndLengths) {
  // A length is written only when its phase ends, so each script closes with a 1 ms level that
  // gets no row, and the empty last string checks that. With centre 20 the bounds are 246 and 50,
  // so 20 itself goes unmarked; 33000 ticks are shown as 33000 - 65536 = -32536.
  struct Case {
    const char* name;
    std::uint8_t low, high;
    std::vector<test::Level> levels;
    std::vector<std::string> rows;  // rows 5 on
  } cases[] = {
      {"bounds included",
       100,
       200,
       {up_ms(70), down_ms(800), up_ms(130), down_ms(131), up_ms(69), down_ms(170), up_ms(230),
        down_ms(231), up_ms(1)},
       {"  Low-OK 70", " 800", "  Low-OK 130", " 131", " 69", " High-OK 170", " High-OK 230",
        " 231", ""}},
      {"overlapping windows", 150, 100, {up_ms(125), down_ms(1)}, {"  Low-OK High-OK 125", ""}},
      {"a wrapped window marks nothing",
       20,
       200,
       {up_ms(20), down_ms(50), up_ms(246), down_ms(1)},
       {" 20", " 50", " 246", ""}},
      {"the line changed while the page was drawn",
       100,
       200,
       {down_ms(100), up_ms(1)},
       {" 0", "  Low-OK 100", ""}},
      {"a count beyond 32767 wraps and fits nothing",
       100,
       200,
       {up_ms(33000), down_ms(1)},
       {" -32536", ""}},
      {"a single tick is a phase",
       100,
       200,
       {up_ms(100), down_ms(1), up_ms(100), down_ms(1)},
       {"  Low-OK 100", " 1", "  Low-OK 100", ""}},
  };
  for (const Case& c : cases) {
    Calibration cal(c.levels);
    cal.low = c.low;
    cal.high = c.high;
    const sim::Result r = cal.go();
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(column(r.screen, 5 + static_cast<int>(i)), c.rows[i]) << c.name << " " << i;
    }
    EXPECT_EQ(r.screen.at(60, 5).attr, 0x31) << c.name;  // blue on cyan
  }
}

// 25 lines in a column of 21 rows: the first five have scrolled away, row 25 is empty.
TEST(CalibrationColumn, Scrolls) {
  std::vector<test::Level> levels;
  // Even entries are line up, so the phases alternate and each ends where the next begins. Lengths
  // of 300 to 324 ms lie above both windows (70 to 130 and 170 to 230), which keeps marks out of
  // the rows.
  for (int i = 0; i < 25; ++i) levels.push_back({i % 2 == 0, (300 + i) * 1000});
  levels.push_back(down_ms(1));
  Calibration cal(levels);
  const sim::Result r = cal.go();
  // The 25 lines and the empty one after them need 26 rows, so 300 to 304 are gone, 305 stands in
  // row 5 and 324 in row 24.
  for (int y = 5; y <= 24; ++y) {
    EXPECT_EQ(column(r.screen, y), " " + std::to_string(300 + y)) << y;
  }
  EXPECT_EQ(column(r.screen, 25), "");
  EXPECT_EQ(r.screen.at(80, 25).attr >> 4, 3);
  EXPECT_EQ(r.screen.row_text(4).substr(59), std::string(21, ' '));  // row 4 stays empty cyan
  EXPECT_EQ(r.screen.at(60, 4).attr >> 4, 3);
  EXPECT_EQ(r.screen.row_text(5).substr(0, 59).find("Die Antenne"), 1U);  // the page stays
}

// Arrows move a centre by 5 within its limits, redraw its value line and empty the column;
// later phases are tested against the new bounds. Other keys do nothing.
TEST(CalibrationKeys, ArrowsMoveTheCentres) {
  // Row 15 carries the Low values and row 19 the High values, as lower bound, centre and upper
  // bound. From 102, nine presses reach 147 and the tenth stops at 150 instead of 152. A key
  // pressed at a limit still empties the column, so 600 is the first row there too.
  struct Case {
    const char* name;
    std::uint8_t low, high;
    std::uint8_t scan;
    int presses;
    std::uint8_t low_after, high_after;
    int row;                 // the value line redrawn
    const char* value_line;  // columns 33-49
    std::vector<std::string> rows;
  } cases[] = {
      {"up from 102 to the limit",
       102,
       200,
       pc::scan::up,
       10,
       150,
       200,
       15,
       "120 (150)  180   ",
       {" 600", "  Low-OK 135", ""}},
      {"up",
       100,
       200,
       pc::scan::up,
       1,
       105,
       200,
       15,
       " 75 (105)  135   ",
       {" 600", "  Low-OK 135", ""}},
      {"down at 35",
       35,
       200,
       pc::scan::down,
       1,
       35,
       200,
       15,
       "  5 ( 35)   65   ",
       {" 600", " 135", ""}},
      {"down from 40",
       40,
       200,
       pc::scan::down,
       1,
       35,
       200,
       15,
       "  5 ( 35)   65   ",
       {" 600", " 135", ""}},
      {"right at 225",
       100,
       225,
       pc::scan::right,
       1,
       100,
       225,
       19,
       "195 (225)  255   ",
       {" 600", " 135", ""}},
      {"right",
       100,
       200,
       pc::scan::right,
       1,
       100,
       205,
       19,
       "175 (205)  235   ",
       {" 600", " 135", ""}},
      {"left at 100",
       100,
       100,
       pc::scan::left,
       1,
       100,
       100,
       19,
       " 70 (100)  130   ",
       {" 600", " 135", ""}},
      {"left",
       100,
       140,
       pc::scan::left,
       1,
       100,
       135,
       19,
       "105 (135)  165   ",
       {" 600", " High-OK 135", ""}},
  };
  for (const Case& c : cases) {
    // The line changes at 100, 400, 500, 1100 and 1235 ms, so keys from 900 ms on fall into the
    // 600 ms phase. The three lengths already written are wiped, 600 appears with its count
    // unbroken, and 135 is judged by the new bounds: centre 105 gives 75 to 135 and marks it,
    // where 100 would stop at 130.
    Calibration cal({up_ms(100), down_ms(300), up_ms(100), down_ms(600), up_ms(135), down_ms(1)});
    cal.low = c.low;
    cal.high = c.high;
    for (int i = 0; i < c.presses; ++i) {
      cal.options.keys.push_back(sim::extended_key_at(900 + i, c.scan));
    }
    const sim::Result r = cal.go();
    EXPECT_EQ(cal.low_after, c.low_after) << c.name;
    EXPECT_EQ(cal.high_after, c.high_after) << c.name;
    EXPECT_EQ(r.screen.row_text(c.row).substr(32, 17), c.value_line) << c.name;
    EXPECT_EQ(r.screen.at(33, c.row).attr, 0x2F) << c.name;  // white on green
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(column(r.screen, 5 + static_cast<int>(i)), c.rows[i]) << c.name << " " << i;
    }
  }
}

// The codes of H, P, K and M equal the scan codes of the up, down, left and right arrows, so the
// letters show that a plain key is not taken for an extended one.
TEST(CalibrationKeys, OtherKeysDoNothing) {
  struct Case {
    const char* name;
    std::vector<sim::ScriptedKey> keys;
  } cases[] = {
      {"letters H P K M",
       {sim::key_at(900, 'H'), sim::key_at(901, 'P'), sim::key_at(902, 'K'),
        sim::key_at(903, 'M')}},
      {"function key", {sim::extended_key_at(900, pc::scan::f1)}},
      {"Del", {sim::extended_key_at(900, pc::scan::del)}},
  };
  for (const Case& c : cases) {
    Calibration cal({up_ms(100), down_ms(300), up_ms(100), down_ms(600), up_ms(135), down_ms(1)});
    cal.options.keys = c.keys;
    const sim::Result r = cal.go();
    EXPECT_EQ(cal.low_after, 100) << c.name;
    EXPECT_EQ(cal.high_after, 200) << c.name;
    const std::vector<std::string> rows = {"  Low-OK 100", " 300", "  Low-OK 100",
                                           " 600",         " 135", ""};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(column(r.screen, 5 + static_cast<int>(i)), rows[i]) << c.name << " " << i;
    }
    EXPECT_EQ(r.screen.row_text(15).substr(32, 17), " 70 (100)  130   ") << c.name;
  }
}

// The last phase that fits a window tells which line state is the pulse.
TEST(CalibrationPolarity, LearnedFromFittingPhases) {
  // An impuls of 0 means the active line is the pulse, 1 the inactive one. Where a change is
  // expected the stage starts from the opposite value. The phases between pulses, 500 to 900 ms,
  // fit neither window and so leave the value alone.
  struct Case {
    const char* name;
    std::vector<test::Level> levels;
    std::uint8_t before, after;
  } cases[] = {
      {"pulse is the active state",
       {up_ms(100), down_ms(900), up_ms(200), down_ms(800), up_ms(1)},
       1,
       0},
      {"pulse is the inactive state",
       {up_ms(500), down_ms(100), up_ms(900), down_ms(200), up_ms(800), down_ms(1)},
       0,
       1},
      {"only Lows, active", {up_ms(100), down_ms(900), up_ms(100), down_ms(1)}, 1, 0},
      {"only Lows, inactive", {up_ms(500), down_ms(100), up_ms(900), down_ms(100), up_ms(1)}, 0, 1},
      {"only Highs, inactive",
       {up_ms(500), down_ms(200), up_ms(900), down_ms(200), up_ms(1)},
       0,
       1},
      {"nothing fits, stays 1", {up_ms(500), down_ms(500), up_ms(500), down_ms(1)}, 1, 1},
      {"nothing fits, stays 0", {up_ms(500), down_ms(500), up_ms(500), down_ms(1)}, 0, 0},
  };
  for (const Case& c : cases) {
    Calibration cal(c.levels);
    cal.impuls_before = c.before;
    cal.go();
    EXPECT_EQ(cal.impuls_after, c.after) << c.name;
  }
}

// The tone is on in every active tick, whatever the polarity.
TEST(CalibrationTone, FollowsTheLine) {
  // The 100 ms phase fits the Low window when it ends at 150 ms and sets impuls to 0, so the first
  // tone is the one heard under the starting polarity.
  for (std::uint8_t polarity : {0, 1}) {
    Calibration cal({down_ms(50), up_ms(100), down_ms(900), up_ms(200), down_ms(1)});
    cal.impuls_before = polarity;
    const sim::Result r = cal.go();
    const std::vector<sim::SpeakerEvent> expected = {
        {50'000, true}, {150'000, false}, {1'050'000, true}, {1'250'000, false}};
    EXPECT_EQ(r.speaker, expected) << int{polarity};
  }
}

// The selection stage counts nothing, so the first length is counted from the stage's start.
TEST(CalibrationStart, FirstPhaseCountsFromTheStageStart) {
  test::ScratchDir dir;
  test::write_file(dir / "SIGZEIT.INI", test::settings(1, 0, 100, 200));
  sim::Options options;
  options.dir = dir.path();
  options.com[0] = test::pulse_line({up_ms(150), down_ms(1)});
  // ENTER at 50 ms starts the calibration inside the 150 ms phase, leaving 100 ms to count. Had
  // the earlier 50 ms counted too, the row would read 150 without a mark, as 150 lies between the
  // windows.
  options.keys = {sim::key_at(50, 13)};
  options.limit_ms = 300;
  const sim::Result r = sim::run(options);
  EXPECT_EQ(column(r.screen, 5), "  Low-OK 100");
  EXPECT_EQ(column(r.screen, 6), "");
}

// Centres moved here are stored only when the search stage begins.
TEST(CalibrationStart, CentresStoredOnlyByTheSearchStage) {
  // ESC ends both runs, but only the second passes through the search stage first. Up takes Low
  // from 100 to 105 and right takes High from 200 to 205; without the search stage the file keeps
  // 100 and 200.
  for (bool on_to_search : {false, true}) {
    test::ScratchDir dir;
    test::write_file(dir / "SIGZEIT.INI", test::settings(1, 0, 100, 200));
    sim::Options options;
    options.dir = dir.path();
    options.com[0] = test::pulse_line({down_ms(1)});
    options.keys = {sim::key_at(10, 13), sim::extended_key_at(20, pc::scan::up),
                    sim::extended_key_at(30, pc::scan::right)};
    if (on_to_search) options.keys.push_back(sim::key_at(40, 13));
    options.keys.push_back(sim::key_at(50, 27));
    const sim::Result r = sim::run(options);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(test::read_file(dir / "SIGZEIT.INI"),
              on_to_search ? test::settings(1, 0, 105, 205) : test::settings(1, 0, 100, 200))
        << on_to_search;
  }
}

}  // namespace
}  // namespace sigzeit
