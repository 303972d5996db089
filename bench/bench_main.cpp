// Figures of the running program: tick pacing and CPU against bare sleep loops, the cost of
// reading the receiver line, the minute mark and the decoding page, and the headless runner's
// speed. Prints one line per figure; `--quick` shortens the timed runs to 2 s.
#include <sys/resource.h>
#include <termios.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_devices.h"
#include "control/program.h"
#include "platform/linux/serial_sys.h"
#include "platform/linux/timebase.h"
#include "platform/machine.h"
#include "platform/services.h"
#include "platform/sim/harness.h"
#include "platform/sim_receiver.h"
#include "platform/test_serial.h"

namespace {

using namespace sigzeit;

// CLOCK_MONOTONIC is not moved when the wall clock is set, so differences between two stamps stay
// usable as durations.
std::int64_t mono_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Counts only while the calling thread runs: sleeping adds nothing, and work done in another
// thread does not show up in the figures.
std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct TickFigures {
  double mean_ms = 0, p99_ms = 0, cpu_percent = 0;
  std::size_t ticks = 0;
};

// Turns n stamps into n - 1 tick lengths. Stamps at 0, 1 and 3 ms give lengths 1 and 2 ms, so 2
// ticks with a mean of 1.5 ms. `cpu_ns` has to cover the same span as the stamps for the
// percentage to mean anything.
TickFigures figures(std::vector<std::int64_t> stamps_ns, std::int64_t cpu_ns) {
  TickFigures f;
  // One stamp has no length and an empty vector has no front(), so all figures stay 0.
  if (stamps_ns.size() < 2) return f;
  std::vector<double> lengths;
  lengths.reserve(stamps_ns.size());
  for (std::size_t i = 1; i < stamps_ns.size(); ++i)
    lengths.push_back(double(stamps_ns[i] - stamps_ns[i - 1]) / 1e6);
  const double span_ms = double(stamps_ns.back() - stamps_ns.front()) / 1e6;
  f.ticks = lengths.size();
  f.mean_ms = span_ms / double(lengths.size());
  std::sort(lengths.begin(), lengths.end());
  // The index stays below size(): 2000 lengths give index 1980. With 100 lengths or fewer it is
  // the last one, the maximum.
  f.p99_ms = lengths[lengths.size() * 99 / 100];
  f.cpu_percent = 100.0 * double(cpu_ns) / (span_ms * 1e6);
  return f;
}

void print(const char* what, const TickFigures& f) {
  std::printf("%-34s ticks %7zu  mean %.4f ms  p99 %.4f ms  cpu %5.2f %%\n", what, f.ticks,
              f.mean_ms, f.p99_ms, f.cpu_percent);
}

TickFigures relative_loop(double seconds) {
  std::vector<std::int64_t> stamps;
  // One more stamp than ticks: 2 s gives n = 2000 and 2001 stamps. Reserving them up front keeps
  // reallocation out of the timed loop.
  const auto n = std::size_t(seconds * 1000);
  stamps.reserve(n + 1);
  const auto cpu0 = thread_cpu_ns();
  for (std::size_t i = 0; i <= n; ++i) {
    stamps.push_back(mono_ns());
    timespec d{0, 1'000'000};
    // The sleep counts from now, so late wake-ups and the loop's own work are added to every
    // length and the mean ends up above 1 ms.
    clock_nanosleep(CLOCK_MONOTONIC, 0, &d, nullptr);
  }
  return figures(std::move(stamps), thread_cpu_ns() - cpu0);
}

TickFigures absolute_loop(double seconds) {
  std::vector<std::int64_t> stamps;
  const auto n = std::size_t(seconds * 1000);
  stamps.reserve(n + 1);
  const auto cpu0 = thread_cpu_ns();
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  for (std::size_t i = 0; i <= n; ++i) {
    stamps.push_back(mono_ns());
    // Moves on from the previous deadline and not from the current time, so a late wake-up
    // shortens the next sleep instead of delaying all later ticks.
    deadline.tv_nsec += 1'000'000;
    // tv_nsec must stay below one second, or clock_nanosleep rejects the deadline and returns
    // without sleeping. 999'500'000 + 1'000'000 becomes 500'000 in the next second.
    if (deadline.tv_nsec >= 1'000'000'000) {
      deadline.tv_nsec -= 1'000'000'000;
      ++deadline.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
  }
  return figures(std::move(stamps), thread_cpu_ns() - cpu0);
}

// The Linux pacing with a stamp at every tick.
class StampedTime final : public pc::Timebase {
 public:
  void delay_ms(unsigned ms) override {
    inner_.delay_ms(ms);
    // Stamped after the wait, so a length covers the program's work since the last stamp plus the
    // wait itself. A delay of several ms yields a single stamp.
    if (recording) stamps.push_back(mono_ns());
  }
  std::int64_t now_us() const override { return inner_.now_us(); }
  std::int64_t utc_us() const override { return inner_.utc_us(); }
  std::vector<std::int64_t> stamps;
  bool recording = false;

 private:
  pc::linux_pc::LinuxTimebase inner_;
};

using bench::NoClock;
using bench::Silent;
struct BenchHost final : pc::Host {
  std::string dir;
  std::string current_dir() const override { return dir; }
  std::string path_variable() const override { return {}; }
  // Answers for `dir` alone and does not check that the file exists; any other directory gives an
  // empty string.
  std::string find_program(const std::string& d, const std::string&) const override {
    return d == dir ? dir + "/sigzeit" : std::string();
  }
};
// Enter after one second (on to the calibration page), Esc after the measured span.
struct TimedKeys final : pc::KeySource {
  // Not owned; must be set before the first poll, which dereferences it.
  StampedTime* time = nullptr;
  std::int64_t enter_us = 0, esc_us = 0;
  int stage = 0;
  void poll(pc::Keyboard& k) override {
    const auto now = time->now_us();
    if (stage == 0 && now >= enter_us) {
      k.press(13);
      stage = 1;
      time->recording = true;
    } else if (stage == 1 && now >= esc_us) {
      k.press(27);
      stage = 2;
      time->recording = false;
    }
  }
  void wait(pc::Keyboard& k) override {
    while (!k.waiting()) {
      // While the program blocks here nothing else moves the clock on or polls, so the loop does
      // both. These waits are stamped too while recording is on.
      time->delay_ms(1);
      poll(k);
    }
  }
};

std::filesystem::path scratch_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("sigzeit-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The two bytes after the last line break are what auslesen reads as low_m and high_m. The
  // temporary stream closes at the end of the statement, so the file is complete before the path
  // is returned.
  std::ofstream(dir / "SIGZEIT.INI", std::ios::binary) << "CO=1\r\nPI=0\r\n"
                                                       << char(100) << char(200);
  return dir;
}

// The calibration stage's own loop on the Linux pacing, with the simulated receiver on COM1.
TickFigures program_loop(double seconds, const std::filesystem::path& dir) {
  StampedTime time;
  // The spare 100 entries leave room for some extra ticks without a reallocation inside a measured
  // one.
  time.stamps.reserve(std::size_t(seconds * 1000) + 100);
  Silent speaker;
  NoClock clock;
  BenchHost host;
  host.dir = dir.string();
  TimedKeys keys;
  keys.time = &time;
  keys.enter_us = 1'000'000;
  keys.esc_us = keys.enter_us + std::int64_t(seconds * 1e6);
  // The devices are declared before the machine and so are destroyed after it.
  pc::Machine machine(time, speaker, clock, host, keys);
  std::string error;
  machine.attach_com(1, pc::make_sim_receiver({}, time, error));
  pc::install(&machine);
  globals_zero();
  const auto cpu0 = thread_cpu_ns();
  sigzeit::main();
  const auto cpu = thread_cpu_ns() - cpu0;
  // Uninstalled before `machine` goes out of scope, so that no pointer to it is left behind.
  pc::install(nullptr);
  // CPU of the whole run over the measured span's share of it.
  auto f = figures(std::move(time.stamps), 0);
  // The stamps cover only the span after Enter, but `cpu` covers the run from its start, so it is
  // divided by the time up to Esc: 11 s for a 10 s span. 0.11 s of CPU then gives 1 %.
  const double total_s = double(keys.esc_us) / 1e6;
  f.cpu_percent = 100.0 * double(cpu) / (total_s * 1e9);
  return f;
}

// The figure includes the loop's own overhead; n must be greater than 0.
template <typename F>
double ns_per_call(F&& f, int n) {
  const auto t0 = mono_ns();
  for (int i = 0; i < n; ++i) f();
  return double(mono_ns() - t0) / n;
}

// A serial port whose system calls answer at once: what the backend costs the tick.
class InstantSys final : public pc::linux_pc::SerialSys {
 public:
  // An arbitrary descriptor: the other calls here ignore it or hand it back, so it never reaches
  // the kernel.
  int open(const std::string&, int) override { return 7; }
  int close(int) override { return 0; }
  int dup(int fd) override { return fd; }
  int get_modem(int, int* bits) override {
    *bits = 0;
    return 0;
  }
  int set_modem(int, int) override { return 0; }
  int clear_modem(int, int) override { return 0; }
  // The one call that takes time: the 1 ms sleep keeps a caller that waits in a loop from
  // spinning.
  int wait_modem_change(int, int) override {
    timespec d{0, 1'000'000};
    nanosleep(&d, nullptr);
    return 0;
  }
  int get_attr(int, termios* t) override {
    *t = termios{};
    return 0;
  }
  int set_attr(int, const termios&) override { return 0; }
};

void line_read_cost() {
  struct Probe {
    const char* name;
    std::shared_ptr<pc::SerialBackend> backend;
  };
  sim::Options o;
  o.program = [] {};
  StampedTime time;
  std::string error;
  // Declared before `probes`, so it outlives the port that is opened on it.
  InstantSys sys;
  std::vector<Probe> probes = {
      {"MSR read, test backend", std::make_shared<pc::TestSerial>()},
      {"MSR read, simulated receiver", pc::make_sim_receiver({}, time, error)},
      {"MSR read, serial port (seam)", pc::linux_pc::open_serial_port("/dev/bench", sys)},
  };
  for (auto& probe : probes) {
    probe.backend->set_control(true, false);
    pc::Uart uart(*probe.backend);
    // Being volatile, it forces the compiler to store the result of every read instead of dropping
    // the loop.
    volatile std::uint8_t sink = 0;
    const double ns = ns_per_call([&] { sink = uart.read(6); }, 2'000'000);
    (void)sink;
    std::printf("%-34s %8.1f ns per tick\n", probe.name, ns);
  }
}

// Wall time of the pass that holds a minute mark, and of drawing the decoding page.
void decoding_costs(const std::filesystem::path& dir) {
  sim::Options o;
  o.dir = dir;
  o.limit_ms = 11 * 60'000;
  o.keys = {sim::key_at(1000, 13), sim::key_at(3000, 13)};
  std::vector<std::pair<std::int64_t, std::int64_t>> passes;  // (z_bit before, wall ns)
  passes.reserve(o.limit_ms + 10);
  std::int64_t last = mono_ns();
  std::int64_t worst = 0, sum = 0, marks = 0;
  std::uint8_t z_before = 0;
  // The time between two calls is the wall time of one whole pass, including the simulation's
  // share. Only passes with a minute mark are counted, so the first, measured from before the run,
  // does no harm.
  o.each_pass = [&] {
    const auto now = mono_ns();
    // A pass whose z_bit fell back to 0 from 59 held the minute mark.
    if (z_before >= 59 && z_bit == 0) {
      worst = std::max(worst, now - last);
      sum += now - last;
      ++marks;
    }
    z_before = z_bit;
    last = now;
  };
  sim::run(o);
  // Without a minute mark there is nothing to divide by, and the line is left out.
  if (marks > 0)
    std::printf("%-34s mean %8.1f us  worst %8.1f us  (%lld minute marks)\n",
                "minute mark (whole pass)", double(sum) / double(marks) / 1e3, double(worst) / 1e3,
                static_cast<long long>(marks));

  sim::Options page;
  // Replaces the whole program for this run, so the page is drawn 2000 times on the simulated PC
  // without any passes in between.
  page.program = [] {
    const double ns = ns_per_call([] { decodier_seite(); }, 2000);
    std::printf("%-34s %8.1f us\n", "drawing the decoding page", ns / 1e3);
  };
  sim::run(page);
}

void headless_speed(const std::filesystem::path& dir) {
  sim::Options o;
  o.dir = dir;
  // One simulated hour. The speed uses the end time the run reports, not this limit, so a run that
  // ends early does not look faster.
  o.limit_ms = 3600'000;
  o.keys = {sim::key_at(1000, 13), sim::key_at(3000, 13)};
  const auto t0 = mono_ns();
  const auto r = sim::run(o);
  const double wall_s = double(mono_ns() - t0) / 1e9;
  std::printf("%-34s %8.0f simulated s per wall s (%lld s in %.2f s)\n", "headless runner",
              double(r.end_ms) / 1e3 / wall_s, static_cast<long long>(r.end_ms / 1000), wall_s);
}

}  // namespace

int main(int argc, char** argv) {
  // Recognised only as the first argument, whereas shm_error looks for --shm in any position.
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const double seconds = quick ? 2.0 : 10.0;
  const auto dir = scratch_dir();
  std::printf(
      "tick pacing over %.0f s each (goal: mean 1.000 ms +/- 0.5 %%, cpu <= 1.2 x the absolute "
      "loop)\n",
      seconds);
  print("bare relative 1 ms sleep", relative_loop(seconds));
  const auto absolute = absolute_loop(seconds);
  print("bare absolute 1 ms deadline", absolute);
  const auto program = program_loop(seconds, dir);
  print("program (calibration page)", program);
  std::printf("%-34s %.2f x\n", "program cpu / absolute loop cpu",
              absolute.cpu_percent > 0 ? program.cpu_percent / absolute.cpu_percent : 0.0);
  line_read_cost();
  decoding_costs(dir);
  headless_speed(dir);
  // Declared here by hand, so it must be kept in step with the definition, which lies outside any
  // namespace.
  void shm_error(int argc, char** argv);  // shm_error.cpp; --shm: also a real-time run
  shm_error(argc, argv);
  // Only after the last run that reads its settings from here; shm_error makes and removes a
  // directory of its own.
  std::filesystem::remove_all(dir);
  return 0;
}
