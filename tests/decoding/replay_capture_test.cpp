// The whole program on a real receiver capture replayed behind COM1: the minute mark it finds,
// the broken minute it reports and the bits of the minute that the capture cuts off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoding/decoding_fixture.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

constexpr std::uint8_t enter = 13;

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// dcf77_120s.sr: its DATA channel carries a minute mark at 29.2 s, then a minute of 59 pulses
// and 8 spikes, the next minute mark at 89.2 s, and 11.2 s of the minute after it; the last
// pulse ends at 100.4 s and the capture at 100.8 s, in a pause.
TEST(ReplayCapture, RealMinuteWithSpikesIsReportedBroken) {
  if (!test::have_captures()) GTEST_SKIP() << "no captures in " << test::captures_dir();
  test::ScratchDir dir;
  test::write_file(dir / "SIGZEIT.INI", test::settings());
  test::write_file(dir / "sigzeit.conf", std::string("COM1 = replay ") + SIGZEIT_CAPTURES +
                                             "/dcf77_120s.sr channel=DATA\n");
  sim::Options o;
  o.dir = dir.path();
  o.limit_ms = 110'000;
  o.keys = {sim::key_at(500, enter), sim::key_at(1'000, enter)};
  const sim::Result r = sim::run(o);
  EXPECT_EQ(r.diagnostics, "");
  EXPECT_FALSE(r.ended);  // still decoding when the time is up

  // The search stage ends at the pulse after the first minute mark (29.165 s in the capture)
  // and the decoding page clears the status row; the next minute mark (89.165 s) ends a
  // minute in which only 55 pulses were a Low or a High: the spikes and four pulses too short
  // or too long for the windows were faulty instead.
  std::vector<std::pair<std::int64_t, std::string>> written;
  for (const sim::StatusLine& s : r.status)
    if (s.at_ms > 1'000) written.emplace_back(s.at_ms, s.text);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NEAR(written[0].first, 29'165, 20);
  EXPECT_EQ(written[0].second, "");
  EXPECT_NEAR(written[1].first, 89'165, 20);
  EXPECT_EQ(written[1].second, "     FEHLER! NICHT 59 IMPULSE SONDERN 55 DURCH STÖRUNGEN");

  // After the end of the capture the line stays low: no further pulse, so no third minute
  // mark, and the cell row keeps the twelve bits the capture holds of the last minute.
  EXPECT_EQ(trimmed(test::cells(r.screen, 20, 78, 2)), "LLLHHLLHHHLH");
  // Four faulty pulses (spikes) in the running minute, one faulty minute in one minute.
  EXPECT_EQ(trimmed(test::cells(r.screen, 1, 80, 23)),
            "    4                               1                       0 h : 1 min");
}

}  // namespace
}  // namespace sigzeit
