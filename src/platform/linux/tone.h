// The speaker's tone as samples: a sine that keeps its phase across buffers and fades in and
// out with a short raised-cosine ramp, so switching never clicks. Pure; no sound device.
#pragma once

#include <cstdint>
#include <span>

namespace sigzeit::pc::linux_pc {

class ToneGenerator {
 public:
  // rate_hz samples per second; the ramp lasts ramp_samples; amplitude is the peak value.
  ToneGenerator(unsigned rate_hz, unsigned ramp_samples, std::int16_t amplitude);

  // Fills out with the next samples of a tone of tone_hz that sounds (on) or fades to
  // silence (off). A buffer split in two gives the same samples as one.
  void fill(bool on, unsigned tone_hz, std::span<std::int16_t> out);

  // True once a tone that was switched off has fully faded (and at the start).
  bool silent() const { return level_ == 0; }

 private:
  unsigned rate_hz_;
  unsigned ramp_samples_;
  double amplitude_;
  unsigned level_ = 0;  // position on the ramp, 0 silent to ramp_samples_ full
  unsigned phase_ = 0;  // in 1 / rate_hz_ of a cycle: exact for whole frequencies
};

}  // namespace sigzeit::pc::linux_pc
