// The pulse windows: bounds from the centres in 8-bit arithmetic, and which lengths fit.
#include <gtest/gtest.h>

#include <vector>

#include "control/program.h"

namespace sigzeit {
namespace {

// Each case puts both centres into the globals, has low_grenzen() and high_grenzen() derive the
// bounds, then probes im_low_fenster() and im_high_fenster() with signed 16-bit lengths on and
// outside them. The centres must be set first, since the two calls take no arguments.
TEST(PulseWindows, BoundsAndInclusiveTest) {
  struct Case {
    std::uint8_t low_m, high_m;
    std::uint8_t low_down, low_up, high_down, high_up;
    std::vector<std::int16_t> low_in, low_out, high_in, high_out;
  } cases[] = {
      {100,
       200,
       70,
       130,
       170,
       230,
       {70, 100, 130},
       {69, 131, 169, 0, -1, -32768, 32767},
       {170, 230},
       {169, 231, 130, 255, -200}},
      {150, 100, 120, 180, 70, 130, {120, 125, 180}, {119, 181}, {70, 125, 130}, {69, 131}},
      // A centre below 30 wraps its lower bound above the upper one: nothing fits.
      {20, 225, 246, 50, 195, 255, {}, {0, 20, 50, 246, 255, -10}, {195, 255}, {194, 256}},
      {35, 250, 5, 65, 220, 24, {5, 65}, {4, 66}, {}, {0, 24, 220, 250}},
  };
  for (const Case& c : cases) {
    low_m = c.low_m;
    high_m = c.high_m;
    low_grenzen();
    high_grenzen();
    EXPECT_EQ(low_down, c.low_down) << int{c.low_m};
    EXPECT_EQ(low_up, c.low_up) << int{c.low_m};
    EXPECT_EQ(high_down, c.high_down) << int{c.high_m};
    EXPECT_EQ(high_up, c.high_up) << int{c.high_m};
    for (std::int16_t n : c.low_in) EXPECT_TRUE(im_low_fenster(n)) << int{c.low_m} << ": " << n;
    for (std::int16_t n : c.low_out) EXPECT_FALSE(im_low_fenster(n)) << int{c.low_m} << ": " << n;
    for (std::int16_t n : c.high_in) EXPECT_TRUE(im_high_fenster(n)) << int{c.high_m} << ": " << n;
    // Centre 250 wraps at the top: 250 + 30 = 280 is stored as 24, below the lower bound 220, so
    // even 250 itself fails.
    for (std::int16_t n : c.high_out)
      EXPECT_FALSE(im_high_fenster(n)) << int{c.high_m} << ": " << n;
  }
  // The last case's centres would otherwise stay in the globals for the next test in this process.
  globals_zero();
}

}  // namespace
}  // namespace sigzeit
