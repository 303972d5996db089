// Time on the simulated PC: a counter that only the program's waits move, never the wall
// clock. Past the run's limit every wait ends the simulation.
#pragma once

#include <cstdint>

#include "platform/devices.h"

namespace sigzeit::sim {

// Told of every pass of a waiting loop, before the time moves on.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  virtual void on_pass() = 0;
};

class VirtualTime : public pc::Timebase {
 public:
  VirtualTime(std::int64_t limit_ms, std::int64_t extra_us_per_pass, std::int64_t start_utc_us)
      : limit_us_(limit_ms * 1000), extra_us_(extra_us_per_pass), start_utc_us_(start_utc_us) {}

  // One pass of the program's loop: ms milliseconds plus the pass's own cost on a slow PC.
  // Throws pc::SimulationEnd once the time is beyond the limit.
  void delay_ms(unsigned ms) override { advance(std::int64_t{ms} * 1000 + extra_us_); }
  // The PC idles ms milliseconds while the program waits for a key; no pass cost is added.
  void idle_ms(unsigned ms) { advance(std::int64_t{ms} * 1000); }

  std::int64_t now_us() const override { return now_us_; }
  std::int64_t now_ms() const { return now_us_ / 1000; }
  std::int64_t utc_us() const override { return start_utc_us_ + now_us_; }

  void set_observer(PassObserver* observer) { observer_ = observer; }

 private:
  std::int64_t now_us_ = 0;
  std::int64_t limit_us_ = 0;
  std::int64_t extra_us_ = 0;
  std::int64_t start_utc_us_ = 0;
  PassObserver* observer_ = nullptr;

  void advance(std::int64_t us) {
    if (observer_ != nullptr) observer_->on_pass();
    now_us_ += us;
    if (now_us_ > limit_us_) throw pc::SimulationEnd();
  }
};

}  // namespace sigzeit::sim
