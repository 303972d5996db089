// Devices of a PC that the benchmark runs on the Linux pacing without a terminal: no tone,
// a clock that is never set.
#pragma once

#include "platform/devices.h"

namespace sigzeit::bench {

struct Silent final : pc::Speaker {
  void sound(unsigned) override {}
  void nosound() override {}
};

struct NoClock final : pc::SystemClock {
  bool set_time(const sigzeit::time&) override { return false; }
  bool set_date(const sigzeit::date&) override { return false; }
};

}  // namespace sigzeit::bench
