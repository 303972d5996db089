// The 1 ms wait on an absolute schedule of CLOCK_MONOTONIC, so that the passes of a sampling
// loop keep the average rate of 1000 per second whatever each pass costs. Linux only.
#include "platform/linux/timebase.h"

#include <sys/prctl.h>

#include <cerrno>

namespace sigzeit::pc::linux_pc {

namespace {
constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::int64_t ns_per_ms = 1'000'000;

std::int64_t to_ns(const timespec& t) {
  return std::int64_t{t.tv_sec} * ns_per_s + t.tv_nsec;
}
timespec from_ns(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / ns_per_s);
  t.tv_nsec = static_cast<long>(ns % ns_per_s);
  return t;
}
timespec now_of(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t;
}
}  // namespace

LinuxTimebase::LinuxTimebase() {
  // The kernel may otherwise add up to 50 us to every wake-up.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  start_ = now_of(CLOCK_MONOTONIC);
  deadline_ = start_;
}

void LinuxTimebase::delay_ms(unsigned ms) {
  for (unsigned i = 0; i < ms; ++i) {
    const std::int64_t now = to_ns(now_of(CLOCK_MONOTONIC));
    std::int64_t next = to_ns(deadline_) + ns_per_ms;
    if (now - next > max_lag_ms * ns_per_ms) next = now + ns_per_ms;
    deadline_ = from_ns(next);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline_, nullptr) == EINTR) {
    }
  }
}

std::int64_t LinuxTimebase::now_us() const {
  return (to_ns(now_of(CLOCK_MONOTONIC)) - to_ns(start_)) / 1000;
}

std::int64_t LinuxTimebase::utc_us() const {
  return to_ns(now_of(CLOCK_REALTIME)) / 1000;
}

}  // namespace sigzeit::pc::linux_pc
