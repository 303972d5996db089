// Sets the computer's clock from German legal time: the fields are read in the time zone
// Europe/Berlin of the system's time zone database and set as UTC. Linux only.
#include <date/tz.h>

#include "platform/linux/clock_seam.h"
#include "platform/linux/linux_pc.h"

namespace sigzeit::pc::linux_pc {

namespace {

using std::chrono::microseconds;
using LocalTime = ::date::local_time<microseconds>;

constexpr int first_year = 1980;  // the years a PC's clock takes
constexpr int last_year = 2099;

const ::date::time_zone* berlin() {
  try {
    return ::date::locate_zone("Europe/Berlin");
  } catch (const std::exception&) {
    return nullptr;  // no time zone database
  }
}

// The hour that the end of summer time repeats has two readings: the one nearer the clock as
// it stands is taken, so setting the clock in the second 02:xx does not put it an hour wrong.
std::optional<UtcTime> to_utc(const ::date::time_zone& zone, LocalTime local, UtcTime now) {
  const ::date::local_info info = zone.get_info(local);
  if (info.result == ::date::local_info::nonexistent) return std::nullopt;
  const UtcTime first{local.time_since_epoch() - info.first.offset};
  if (info.result != ::date::local_info::ambiguous) return first;
  const UtcTime second{local.time_since_epoch() - info.second.offset};
  const auto distance = [&](UtcTime t) { return t > now ? t - now : now - t; };
  return distance(second) < distance(first) ? second : first;
}

class LinuxSystemClock : public SystemClock {
 public:
  LinuxSystemClock(ClockRead read, ClockWrite write) : read_(read), write_(write) {}

  bool set_time(const sigzeit::time& t) override {
    const auto now = read_now();
    return now && set(legal_time_to_utc(t, *now));
  }
  bool set_date(const sigzeit::date& d) override {
    const auto now = read_now();
    return now && set(legal_date_to_utc(d, *now));
  }

 private:
  std::optional<UtcTime> read_now() const {
    timespec ts{};
    if (read_(CLOCK_REALTIME, &ts) != 0) return std::nullopt;
    return UtcTime{std::chrono::seconds(ts.tv_sec) + microseconds(ts.tv_nsec / 1000)};
  }
  // False when there is nothing to set or the system refuses (EPERM without CAP_SYS_TIME).
  bool set(std::optional<UtcTime> utc) const {
    if (!utc) return false;
    const auto us = utc->time_since_epoch().count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(us / 1'000'000);
    ts.tv_nsec = static_cast<long>(us % 1'000'000) * 1000;
    return write_(CLOCK_REALTIME, &ts) == 0;
  }

  ClockRead read_;
  ClockWrite write_;
};

}  // namespace

std::optional<UtcTime> legal_time_to_utc(const sigzeit::time& t, UtcTime now) {
  if (t.ti_hour > 23 || t.ti_min > 59 || t.ti_sec > 59 || t.ti_hund > 99) return std::nullopt;
  const ::date::time_zone* zone = berlin();
  if (zone == nullptr) return std::nullopt;
  const auto today = ::date::floor<::date::days>(zone->to_local(now));
  const LocalTime local = today + std::chrono::hours(t.ti_hour) + std::chrono::minutes(t.ti_min) +
                          std::chrono::seconds(t.ti_sec) +
                          std::chrono::milliseconds(10 * t.ti_hund);
  return to_utc(*zone, local, now);
}

std::optional<UtcTime> legal_date_to_utc(const sigzeit::date& d, UtcTime now) {
  if (d.da_year < first_year || d.da_year > last_year || d.da_mon < 1 || d.da_day < 1)
    return std::nullopt;
  const ::date::year_month_day day{::date::year(d.da_year),
                                   ::date::month(static_cast<unsigned>(d.da_mon)),
                                   ::date::day(static_cast<unsigned>(d.da_day))};
  if (!day.ok()) return std::nullopt;
  const ::date::time_zone* zone = berlin();
  if (zone == nullptr) return std::nullopt;
  const LocalTime local_now = zone->to_local(now);
  const auto time_of_day = local_now - ::date::floor<::date::days>(local_now);
  return to_utc(*zone, ::date::local_days(day) + time_of_day, now);
}

std::unique_ptr<SystemClock> make_system_clock(ClockRead read, ClockWrite write) {
  return std::make_unique<LinuxSystemClock>(read, write);
}

std::unique_ptr<SystemClock> make_system_clock() {
  return make_system_clock(::clock_gettime, ::clock_settime);
}

}  // namespace sigzeit::pc::linux_pc
