// The simulated PC's speaker and clock: they only write down, with the virtual time, what
// the program asked of them. No sound device, no system clock.
#pragma once

#include <vector>

#include "platform/devices.h"
#include "platform/sim/harness.h"

namespace sigzeit::sim {

// Records every switch of the tone; a sound() while it already sounds adds nothing.
class SpeakerRecorder : public pc::Speaker {
 public:
  explicit SpeakerRecorder(const pc::Timebase& time) : time_(time) {}
  void sound(unsigned hz) override;
  void nosound() override;
  const std::vector<SpeakerEvent>& events() const { return events_; }

 private:
  const pc::Timebase& time_;
  bool on_ = false;
  std::vector<SpeakerEvent> events_;
};

// Records every settime and setdate; reports them as done unless told to refuse.
class ClockRecorder : public pc::SystemClock {
 public:
  ClockRecorder(const pc::Timebase& time, bool refuses) : time_(time), refuses_(refuses) {}
  bool set_time(const time& t) override;
  bool set_date(const date& d) override;
  const std::vector<ClockEvent>& events() const { return events_; }

 private:
  const pc::Timebase& time_;
  bool refuses_ = false;
  std::vector<ClockEvent> events_;
};

}  // namespace sigzeit::sim
