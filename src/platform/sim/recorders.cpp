// The recording speaker and clock of the simulated PC.
#include "platform/sim/recorders.h"

namespace sigzeit::sim {

// Stamps each event with the virtual time of the call; the speaker stores only changes of state,
// so a second sound() with another hz leaves no trace, while the clock stores every call, even one
// it refuses.
void SpeakerRecorder::sound(unsigned hz) {
  if (on_) return;
  on_ = true;
  events_.push_back({time_.now_us(), true});
}

void SpeakerRecorder::nosound() {
  if (!on_) return;
  on_ = false;
  events_.push_back({time_.now_us(), false});
}

bool ClockRecorder::set_time(const time& t) {
  ClockEvent event;
  event.at_us = time_.now_us();
  event.is_date = false;
  event.t = t;
  events_.push_back(event);
  return !refuses_;
}

bool ClockRecorder::set_date(const date& d) {
  ClockEvent event;
  event.at_us = time_.now_us();
  event.is_date = true;
  event.d = d;
  events_.push_back(event);
  return !refuses_;
}

}  // namespace sigzeit::sim
