// The speaker's tone generator: the 800 Hz sine, its phase across buffers, and fades that
// never click. No sound device.
#include "platform/linux/tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace sigzeit::pc::linux_pc {
namespace {

constexpr unsigned rate = 48000;
constexpr unsigned ramp = 120;  // 2.5 ms
constexpr std::int16_t peak = 9000;
constexpr unsigned hz = 800;  // 60 samples a cycle

// The samples of runs of the tone switched on or off, each run its own buffer.
std::vector<std::int16_t> play(const std::vector<std::pair<bool, unsigned>>& runs) {
  ToneGenerator tone(rate, ramp, peak);
  std::vector<std::int16_t> out;
  for (const auto& [on, length] : runs) {
    std::vector<std::int16_t> part(length);
    tone.fill(on, hz, part);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(ToneSilence, OffFromTheStartIsZero) {
  ToneGenerator tone(rate, ramp, peak);
  std::vector<std::int16_t> out(1000, 123);
  tone.fill(false, hz, out);
  for (const std::int16_t s : out) ASSERT_EQ(s, 0);
  EXPECT_TRUE(tone.silent());
}

TEST(ToneSine, AfterTheRampItIsAFullSineOf800Hz) {
  const auto out = play({{true, 4800}});
  // From the end of the ramp on: the sine itself, a cycle every 60 samples.
  for (unsigned i = ramp; i < out.size(); ++i) {
    const double expected = peak * std::sin(2 * std::numbers::pi * hz * i / rate);
    ASSERT_NEAR(out[i], expected, 1.0) << "sample " << i;
  }
}

TEST(ToneSine, BufferBoundariesDoNotShowInTheSamples) {
  const auto whole = play({{true, 3000}, {false, 500}, {true, 700}});
  const struct {
    std::vector<std::pair<bool, unsigned>> runs;
  } splits[] = {
      {{{true, 1}, {true, 2999}, {false, 500}, {true, 700}}},
      {{{true, 59}, {true, 61}, {true, 2880}, {false, 33}, {false, 467}, {true, 700}}},
      {{{true, 1500}, {true, 1500}, {false, 250}, {false, 250}, {true, 1}, {true, 699}}},
  };
  for (const auto& split : splits) EXPECT_EQ(play(split.runs), whole);
}

// A click is a jump larger than the sine itself can make from one sample to the next.
TEST(ToneRamp, SwitchingAtAnyMomentNeverJumps) {
  const double max_step = peak * 2 * std::numbers::pi * hz / rate + 2;
  for (unsigned on_for : {1u, 17u, 60u, 119u, 120u, 455u, 1000u}) {
    for (unsigned off_for : {1u, 13u, 60u, 200u}) {
      const auto out =
          play({{false, 10}, {true, on_for}, {false, off_for}, {true, 300}, {false, 300}});
      int previous = 0;
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_LE(std::abs(out[i] - previous), max_step)
            << "on " << on_for << " off " << off_for << " sample " << i;
        previous = out[i];
      }
    }
  }
}

TEST(ToneRamp, FadesOutWithinTheRampAndStaysSilent) {
  ToneGenerator tone(rate, ramp, peak);
  std::vector<std::int16_t> on(1000);
  tone.fill(true, hz, on);
  std::vector<std::int16_t> off(ramp);
  tone.fill(false, hz, off);
  EXPECT_TRUE(tone.silent());
  EXPECT_NE(off[ramp / 2], 0);  // fading, not cut
  std::vector<std::int16_t> after(500, 1);
  tone.fill(false, hz, after);
  for (const std::int16_t s : after) ASSERT_EQ(s, 0);
}

TEST(ToneRamp, FadesInOverTheRamp) {
  const auto out = play({{true, ramp}});
  int first_cycle_peak = 0, last_cycle_peak = 0;
  for (unsigned i = 0; i < 60; ++i) first_cycle_peak = std::max(first_cycle_peak, std::abs(out[i]));
  for (unsigned i = ramp - 60; i < ramp; ++i)
    last_cycle_peak = std::max(last_cycle_peak, std::abs(out[i]));
  EXPECT_LT(first_cycle_peak, peak / 2);
  EXPECT_GT(last_cycle_peak, peak / 2);
}

}  // namespace
}  // namespace sigzeit::pc::linux_pc
