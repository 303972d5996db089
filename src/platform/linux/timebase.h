// The PC's time on Linux: the 1 ms wait paced on the monotonic clock, and the system clock.
// Knows nothing of the program or of the other devices.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/devices.h"

namespace sigzeit::pc::linux_pc {

class LinuxTimebase final : public Timebase {
 public:
  LinuxTimebase();
  // Waits until the next point of a fixed 1 ms schedule, ms times. The schedule starts
  // afresh from now when a wait comes more than max_lag_ms late.
  void delay_ms(unsigned ms) override;
  std::int64_t now_us() const override;  // monotonic, since construction
  std::int64_t utc_us() const override;  // CLOCK_REALTIME, microseconds since 1970

  static constexpr std::int64_t max_lag_ms = 50;

 private:
  timespec start_{};
  timespec deadline_{};  // the last point of the schedule waited for
};

}  // namespace sigzeit::pc::linux_pc
