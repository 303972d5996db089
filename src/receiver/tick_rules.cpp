// The Low and High pulse windows: centre -/+ 30 ticks in 8-bit arithmetic, and the test of a
// signed 16-bit tick count against them, both bounds included.
#include "control/program.h"

namespace sigzeit {

namespace {
constexpr std::uint8_t halbe_breite = 30;

bool im_fenster(std::int16_t laenge, std::uint8_t unten, std::uint8_t oben) {
  return unten <= laenge && laenge <= oben;
}
}  // namespace

void low_grenzen() {
  low_down = static_cast<std::uint8_t>(low_m - halbe_breite);
  low_up = static_cast<std::uint8_t>(low_m + halbe_breite);
}

void high_grenzen() {
  high_down = static_cast<std::uint8_t>(high_m - halbe_breite);
  high_up = static_cast<std::uint8_t>(high_m + halbe_breite);
}

bool im_low_fenster(std::int16_t laenge) {
  return im_fenster(laenge, low_down, low_up);
}
bool im_high_fenster(std::int16_t laenge) {
  return im_fenster(laenge, high_down, high_up);
}

}  // namespace sigzeit
