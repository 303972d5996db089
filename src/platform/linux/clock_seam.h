// German legal time turned into UTC, and the system calls that read and set the clock as
// function pointers, so tests record instead of setting. Linux only.
#pragma once

#include <time.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/devices.h"

namespace sigzeit::pc::linux_pc {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// The Berlin date of now with the time of day of t, as UTC. Empty for fields out of range and
// for a time that the spring change skips; of the hour that the autumn change repeats, the
// first (summer time) one.
std::optional<UtcTime> legal_time_to_utc(const sigzeit::time& t, UtcTime now);

// The date d (years 1980 to 2099) with the Berlin time of day of now, as UTC; empty likewise.
std::optional<UtcTime> legal_date_to_utc(const sigzeit::date& d, UtcTime now);

using ClockRead = int (*)(clockid_t, timespec*);
using ClockWrite = int (*)(clockid_t, const timespec*);

// A system clock that reads and sets CLOCK_REALTIME through read and write.
std::unique_ptr<SystemClock> make_system_clock(ClockRead read, ClockWrite write);

}  // namespace sigzeit::pc::linux_pc
