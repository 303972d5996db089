// The whole program on the simulated PC for many hours of signal with known faults: spikes,
// lost and split pulses, a stuck line, silences that wrap the tick counters and minutes
// without a gap that wrap z_bit. The statistics must come out exactly as the faults imply,
// memory must stay flat and nothing may be written outside the page's writable places.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "decoding/decoding_fixture.h"
#include "support/fault_signal.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

constexpr std::uint8_t enter = 13, esc = 27;

// The line starts at 2026-12-31 23:00:30 UTC, second 30 of a minute; the search stage ends
// 30 s after power-on and decoding minute k runs from 30 + 60 k seconds after power-on, the
// minute that begins at 00:01 + k min CET on 1 January 2027.
constexpr std::int64_t first_utc_s = 1'798'761'600 - 3600 + 30;
constexpr std::int64_t at(std::int64_t minute, std::int64_t second) {
  return 30 + 60 * minute + second;
}

// Hours of decoding: 24 by default in optimised builds; the sanitizer build runs fewer to
// stay quick. SIGZEIT_LONG_RUN_HOURS chooses any number from 1 to 24.
int hours_to_run() {
  if (const char* h = std::getenv("SIGZEIT_LONG_RUN_HOURS")) {
    const int v = std::atoi(h);
    if (v >= 1 && v <= 24) return v;
  }
#ifdef NDEBUG
  return 24;
#else
  return 3;
#endif
}

// The faults and what each does to the statistics (minutes counted from the first decoded
// minute; "marks" are minute marks gained or lost against one per minute):
std::vector<test::ForcedLevel> faults(int last_minute) {
  using namespace test;
  std::vector<ForcedLevel> f = {
      // minute 2: a 3 ms spike in a pause, one faulty pulse; 59 bits, still a faulty minute.
      spike(at(2, 10), 500, 3),
      // minute 4: a Low split by a dropout into two faulty pieces, and three spikes:
      // i_fehler 5, 58 bits; one faulty minute.
      dropout(at(4, 3), 50, 10), spike(at(4, 5), 500, 3), spike(at(4, 15), 500, 3),
      spike(at(4, 25), 500, 3),
      // minute 6: the High of second 20 split in the middle into two Lows: 60 bits.
      dropout(at(6, 20), 95, 5),
      // minute 8: second 30 lost; the pause around it is a minute gap: a minute of 30 bits
      // ends there and one of 28 follows. One mark more, two faulty minutes.
      lost_pulse(at(8, 30)),
      // minute 10: second 0 lost; minute 9 still ends cleanly (one second late), minute 10
      // has 58 bits.
      lost_pulse(at(10, 0)),
      // minute 12: a spike 100 ms into second 59 splits the minute gap into two short pauses;
      // minutes 12 and 13 merge: 118 bits and one faulty pulse. One mark less.
      spike(at(12, 59), 100, 3),
      // minutes 16-19: a pulse in second 59 fills every gap; minutes 16-20 run together:
      // 5 x 59 + 4 = 299 bits, z_bit wraps to 43. Four marks less.
      extra_pulse(at(16, 59), 100), extra_pulse(at(17, 59), 100), extra_pulse(at(18, 59), 100),
      extra_pulse(at(19, 59), 100),
      // minute 24: the line stuck in the pulse state for 40.5 s from second 20: the pulse
      // counter wraps negative, a faulty pulse; it swallows the gap, so minutes 24 and 25 merge:
      // 20 + 58 = 78 bits. One mark less.
      stuck_in_pulse(at(24, 20), 40'500),
      // minute 28: no pulse from second 30 to second 34 of minute 29: a pause of about
      // 65.8 s, which the 16-bit counter wraps to a few hundred ticks: no minute mark.
      // 30 + 24 = 54 bits. One mark less.
      silence(at(28, 29), at(29, 35)),
      // minute 32: the receiver silent for ten minutes up to second 10 of minute 42: about
      // 599.9 s, wrapped to about 10,070 ticks, which is a minute mark: 11 bits, then 49 bits
      // up to the gap before minute 43. Ten marks replaced by one, two faulty minutes.
      silence(at(32, 10), at(42, 10)),
      // the running minute at the end: two spikes.
      spike(at(last_minute, 5), 500, 3), spike(at(last_minute, 10), 500, 3)};
  return f;
}
constexpr int marks_lost = -1 + 1 + 4 + 1 + 1 + 9;
constexpr int faulty_minutes = 12;
const std::vector<std::string> error_counts = {"58", "60", "30", "28", "58", "118",
                                               "43", "78", "54", "11", "49"};

// Where the decoding page may change while it runs: (left, top, right, bottom).
struct Place {
  int left, top, right, bottom;
};
constexpr Place writable[] = {
    {2, 2, 15, 2},    {20, 2, 79, 2},   {8, 4, 13, 4},   {8, 5, 13, 5},   {8, 6, 13, 6},
    {8, 7, 13, 7},    {8, 9, 13, 9},    {8, 11, 13, 11}, {8, 13, 13, 13}, {3, 15, 13, 15},
    {3, 17, 13, 17},  {72, 15, 76, 15}, {46, 8, 51, 8},  {53, 8, 58, 8},  {74, 8, 79, 8},
    {70, 18, 79, 20}, {1, 23, 80, 23},  {5, 25, 78, 25},
};
bool is_writable(int x, int y) {
  for (const Place& p : writable)
    if (x >= p.left && x <= p.right && y >= p.top && y <= p.bottom) return true;
  return false;
}

// The same glyph on the same background, and the same text colour unless it is a blank,
// which shows no text colour.
bool looks_alike(const pc::Cell& a, const pc::Cell& b) {
  if (a.ch != b.ch || (a.attr & 0x70) != (b.attr & 0x70)) return false;
  return a.ch == ' ' || (a.attr & 0x0F) == (b.attr & 0x0F);
}

// Cells outside the writable places that differ from the freshly drawn page.
std::vector<std::string> strays(const pc::Screen& page, const pc::Screen& now) {
  std::vector<std::string> out;
  for (int y = 1; y <= pc::screen_rows; ++y)
    for (int x = 1; x <= pc::screen_columns; ++x)
      if (!is_writable(x, y) && !looks_alike(page.at(x, y), now.at(x, y)))
        out.push_back(std::to_string(x) + "," + std::to_string(y) + " " +
                      std::to_string(page.at(x, y).ch) + "/" + std::to_string(page.at(x, y).attr) +
                      " " + std::to_string(now.at(x, y).ch) + "/" +
                      std::to_string(now.at(x, y).attr));
  return out;
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(LongRun, StatisticsMatchTheInjectedFaults) {
  const int hours = hours_to_run();
  const int last_minute = 60 * hours;  // the run ends in the middle of this minute

  sim::Options page_only = test::piece_options();
  page_only.program = [] { decodier_seite(); };
  const pc::Screen page = sim::run(page_only).screen;

  test::ScratchDir dir;
  test::write_file(dir / "SIGZEIT.INI", test::settings());
  test::FaultSignalOptions signal;
  signal.first_utc_s = first_utc_s;
  signal.seed = 1977;
  signal.faults = faults(last_minute);

  // Probes: every hour, and inside the faults that run long.
  std::vector<std::int64_t> probe_s = {at(5, 30),  at(12, 59) + 1, at(18, 30),
                                       at(25, 10), at(29, 0),      at(37, 0)};
  for (int h = 1; h <= hours; ++h) probe_s.push_back(at(60 * h - 1, 40));
  const std::int64_t end_s = at(last_minute, 30);
  probe_s.push_back(end_s);
  std::sort(probe_s.begin(), probe_s.end());

  std::size_t next_probe = 0;
  std::vector<std::string> stray_cells;
  pc::Screen final_page{};
  long rss_after_first_hour_kib = 0;
  sim::Options o;
  o.dir = dir.path();
  o.com[0] = test::fault_signal(signal);
  o.keys = {sim::key_at(1'000, enter), sim::key_at(3'000, enter),
            sim::key_at(end_s * 1000 + 500, esc)};
  o.limit_ms = end_s * 1000 + 10'000;
  o.each_pass = [&] {
    if (next_probe >= probe_s.size() ||
        pc::machine().time.now_us() < probe_s[next_probe] * 1'000'000)
      return;
    const pc::Screen now = test::screen_now();
    for (const std::string& cell : strays(page, now))
      stray_cells.push_back("at " + std::to_string(probe_s[next_probe]) + " s: " + cell);
    if (probe_s[next_probe] == at(59, 40)) rss_after_first_hour_kib = resident_kib();
    if (probe_s[next_probe] == end_s) final_page = now;
    ++next_probe;
  };

  const auto wall_start = std::chrono::steady_clock::now();
  const sim::Result r = sim::run(o);
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const long rss_end_kib = resident_kib();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  EXPECT_TRUE(r.ended) << "ESC after " << hours << " h did not end the program";
  EXPECT_EQ(next_probe, probe_s.size());
  EXPECT_EQ(stray_cells, std::vector<std::string>{});

  // Row 23: the running minute's two spikes, the faulty minutes, the decoding time.
  const int marks = last_minute - marks_lost;
  char expected[128];
  std::snprintf(expected, sizeof expected, "    2                               %d%*s%d h : %d min",
                faulty_minutes, 23, "", marks / 60, marks % 60);
  EXPECT_EQ(final_page.row_text(23).substr(0, std::string(expected).size()), expected);

  // Every minute mark wrote row 25 once; the incomplete minutes name their counts in order.
  std::vector<std::string> evaluations, counts;
  for (const sim::StatusLine& s : r.status) {
    if (s.at_ms <= at(0, 30) * 1000 || s.at_ms > end_s * 1000) continue;
    evaluations.push_back(s.text);
    const std::string lead = "FEHLER! NICHT 59 IMPULSE SONDERN ";
    const std::size_t p = s.text.find(lead);
    if (p != std::string::npos) counts.push_back(s.text.substr(p + lead.size(), 3));
  }
  for (std::string& c : counts) c.erase(c.find_last_not_of(' ') + 1);
  for (std::string& c : counts) c.erase(0, c.find_first_not_of(' '));
  // A 53-character error line (z_bit 118) scrolls its one-row window empty.
  std::size_t empty = 0;
  for (const std::string& e : evaluations) empty += e.empty() ? 1 : 0;
  EXPECT_EQ(evaluations.size(), static_cast<std::size_t>(marks));
  EXPECT_EQ(empty, 1U);
  std::vector<std::string> want_counts = error_counts;
  want_counts.erase(want_counts.begin() + 5);  // the scrolled-away 118
  EXPECT_EQ(counts, want_counts);
  // The last mark evaluated a clean minute: the time of the minute that began.
  const std::string last = evaluations.empty() ? "" : evaluations.back();
  char want_last[128];
  if (hours == 24) {
    std::snprintf(want_last, sizeof want_last, "%s",
                  "      0 : 01 <--Winterzeit    2.01.27 <--Datum    Samstag      Orginalantenne");
  } else {
    std::snprintf(want_last, sizeof want_last,
                  "     %2d : 01 <--Winterzeit    1.01.27 <--Datum    Freitag      Orginalantenne",
                  hours);
  }
  EXPECT_EQ(last, want_last);

  // Memory: flat from the first hour on (some slack for the status lines the harness keeps
  // and the sanitizer's bookkeeping).
  EXPECT_LT(rss_end_kib - rss_after_first_hour_kib, 16 * 1024);
  std::cout << "long run: " << hours << " h of signal, " << marks << " minute marks, "
            << faulty_minutes << " faulty minutes; row 23: \"" << final_page.row_text(23)
            << "\"; peak RSS " << usage.ru_maxrss << " KiB (" << rss_after_first_hour_kib
            << " KiB after 1 h, " << rss_end_kib << " KiB at the end); wall " << wall_s << " s\n";
}

}  // namespace
}  // namespace sigzeit
