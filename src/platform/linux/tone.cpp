// The speaker's tone as samples: phase-continuous sine with raised-cosine fades. Pure.
#include "platform/linux/tone.h"

#include <cmath>
#include <numbers>

namespace sigzeit::pc::linux_pc {

ToneGenerator::ToneGenerator(unsigned rate_hz, unsigned ramp_samples, std::int16_t amplitude)
    : rate_hz_(rate_hz == 0 ? 1 : rate_hz),
      ramp_samples_(ramp_samples == 0 ? 1 : ramp_samples),
      amplitude_(amplitude) {}

void ToneGenerator::fill(bool on, unsigned tone_hz, std::span<std::int16_t> out) {
  for (std::int16_t& sample : out) {
    if (on && level_ < ramp_samples_) ++level_;
    if (!on && level_ > 0) --level_;
    if (level_ == 0) {
      // Silence: the next tone starts at a zero crossing.
      phase_ = 0;
      sample = 0;
      continue;
    }
    const double gain =
        0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(level_) / ramp_samples_);
    const double cycle = static_cast<double>(phase_) / rate_hz_;
    sample = static_cast<std::int16_t>(
        std::lround(amplitude_ * gain * std::sin(2.0 * std::numbers::pi * cycle)));
    phase_ = (phase_ + tone_hz) % rate_hz_;
  }
}

}  // namespace sigzeit::pc::linux_pc
