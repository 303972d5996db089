// The decoding stage in the corners the other tests leave: the inverted receiver line, the
// 8-bit counts that wrap, a spike inside the minute gap, and a minute with one pulse too many
// while the clock setting is armed.
#include <gtest/gtest.h>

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

TEST(DecodingPolarity, AnInvertedLineDecodesLikeTheUpright) {
  // The pulse is the inactive state; the search stage left the line seen in the pause.
  std::vector<Phase> phases;
  add_minute(phases, bits_of(erste));
  add_minute(phases, bits_of(zweite));
  add_second(phases, 100);
  for (Phase& p : phases) p.active = !p.active;
  sim::Options o = test::decoding_run(phases);
  o.program = [] {
    test::set_up_as_after_search();
    impuls = 1;
    anzeige = 0;
    decodierung();
  };
  o.keys = {key_at(120'500, esc)};
  const sim::Result r = sim::run(o);
  const auto marks = test::evaluations(r);
  ASSERT_EQ(marks.size(), 2U);
  EXPECT_EQ(marks[0].at_ms, 60'000);
  EXPECT_EQ(marks[0].text,
            "      7 : 05 <--Winterzeit    3.05.27 <--Datum    Mittwoch     Orginalantenne");
  EXPECT_EQ(marks[1].at_ms, 120'000);
  EXPECT_EQ(cells(r.screen, 2, 15, 2), "  7 : 06 : 00 ");
  // the tone follows the pulses, not the line
  ASSERT_GE(r.speaker.size(), 2U);
  EXPECT_EQ(r.speaker[0], (sim::SpeakerEvent{0, true}));
  EXPECT_EQ(r.speaker[1], (sim::SpeakerEvent{100'000, false}));
}

struct WrapCase {
  const char* what;
  std::int64_t pulse_ms;  // 256 of these, then one High
  const char* cells;      // columns 20-22 of row 2
};

TEST(DecodingCounters, EightBitCountsWrapAfter255) {
  const WrapCase cases[] = {
      // z_bit wraps to 0: the High lands in the first cell and in zeit[0] again
      {"seconds", 100, "HLL"},
      // i_fehler wraps to 0: the count shows 0 and the clock comes back
      {"faulty pulses", 10, "H  "},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Phase> phases;
    for (int i = 0; i < 256; ++i) add_second(phases, c.pulse_ms);
    add_second(phases, 200);
    sim::Options o = test::decoding_run(phases);
    o.keys = {key_at(257'500, esc)};
    const sim::Result r = sim::run(o);
    EXPECT_TRUE(test::evaluations(r).empty());
    EXPECT_EQ(z_bit, 1);
    EXPECT_EQ(i_fehler, 0);
    EXPECT_EQ(zeit[0], 1);
    EXPECT_EQ(cells(r.screen, 20, 22, 2), c.cells);
    EXPECT_EQ(cells(r.screen, 2, 15, 2), "  0 : 00 : 00 ");
    EXPECT_EQ(cells(r.screen, 1, 6, 23), "    0 ");
  }
}

TEST(DecodingStage, ASpikeInTheMinuteGapHidesTheMark) {
  // A one-tick pulse halfway through the gap: two pauses of under 1200 ticks, a faulty pulse,
  // and the next minute's second 0 counted as second 59 of this one.
  std::vector<Phase> phases;
  add_minute(phases, bits_of(erste));
  phases.pop_back();
  phases.push_back({true, 1});
  phases.push_back({false, 999});
  add_second(phases, 100);
  sim::Options o = test::decoding_run(phases);
  o.keys = {key_at(60'500, esc)};
  const sim::Result r = sim::run(o);
  EXPECT_TRUE(test::evaluations(r).empty());
  EXPECT_EQ(i_fehler, 1);
  EXPECT_EQ(z_bit, 60);
  EXPECT_EQ(cells(r.screen, 2, 15, 2), "              ");
}

TEST(ClockSetting, SixtyPulsesLeaveTheArmingForTheNextCleanMinute) {
  std::vector<Phase> phases;
  add_minute(phases, bits_of(erste));
  phases.pop_back();
  phases.push_back({true, 100});  // an extra pulse in second 59
  phases.push_back({false, 1900});
  add_minute(phases, bits_of(zweite));
  add_second(phases, 100);
  sim::Options o = test::decoding_run(phases);
  o.keys = {key_at(1'000, 'S'), key_at(121'500, esc)};
  const sim::Result r = sim::run(o);
  const auto marks = test::evaluations(r);
  ASSERT_EQ(marks.size(), 2U);
  EXPECT_EQ(marks[0].text, "     FEHLER! NICHT 59 IMPULSE SONDERN 60 DURCH STÖRUNGEN");
  ASSERT_EQ(r.clock.size(), 2U);
  EXPECT_EQ(r.clock[0].at_us, 121'000'000);
  EXPECT_EQ(r.clock[0].t.ti_min, 6);
  EXPECT_EQ(bios, 0);
}

}  // namespace
}  // namespace sigzeit
