// How far the time service's samples (what goes into the NTP segment) lie from the simulated
// transmitter's true second starts. Always in virtual time, where the 1 ms tick quantises the
// error; with --shm also the whole program for about four minutes on the Linux pacing.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_devices.h"
#include "control/globals.h"
#include "platform/dcf77_transmitter.h"
#include "platform/linux/timebase.h"
#include "platform/machine.h"
#include "platform/sim/harness.h"
#include "platform/sim/sim_host.h"
#include "platform/sim_receiver.h"
#include "platform/time_service.h"

namespace {

using namespace sigzeit;

constexpr std::int64_t delay_us = 20'000;  // the simulated module's delay

// Error of each sample in microseconds: receive time minus the instant at which the
// transmitter's second began on the system clock (plus the module's delay).
void print_errors(const char* what, const std::vector<pc::TimeSample>& samples,
                  std::int64_t transmitter_minus_system_us) {
  std::vector<std::int64_t> errors;
  for (const auto& s : samples)
    errors.push_back(s.receive_utc_us - (s.reference_us - transmitter_minus_system_us + delay_us));
  if (errors.empty()) {
    std::printf("%-34s no samples\n", what);
    return;
  }
  std::sort(errors.begin(), errors.end(),
            [](auto a, auto b) { return std::llabs(a) < std::llabs(b); });
  const auto under_1ms = std::count_if(errors.begin(), errors.end(),
                                       [](std::int64_t e) { return std::llabs(e) < 1000; });
  std::printf("%-34s %zu samples  p50 %lld us  p99 %lld us  max %lld us  under 1 ms %.1f %%\n",
              what, errors.size(), static_cast<long long>(errors[errors.size() / 2]),
              static_cast<long long>(errors[errors.size() * 99 / 100]),
              static_cast<long long>(errors.back()),
              100.0 * double(under_1ms) / double(errors.size()));
}

using bench::NoClock;
using bench::Silent;
// Enter at 1 s and 3 s (on to the decoding page), Esc once the time is up.
struct Keys final : pc::KeySource {
  pc::Timebase* time = nullptr;
  std::int64_t end_us = 0;
  int pressed = 0;
  void poll(pc::Keyboard& k) override {
    const std::int64_t now = time->now_us();
    if ((pressed == 0 && now >= 1'000'000) || (pressed == 1 && now >= 3'000'000)) {
      k.press(13);
      ++pressed;
    } else if (now >= end_us + (pressed - 2) * 500'000) {
      k.press(27);
      ++pressed;
    }
  }
  void wait(pc::Keyboard& k) override {
    while (!k.waiting()) {
      time->delay_ms(1);
      poll(k);
    }
  }
};

// The program on the Linux pacing with the simulated receiver on COM1. Its transmitter starts
// two seconds before a minute, so the chain holds after about two minutes instead of three.
void realtime_run(const std::filesystem::path& dir, double seconds) {
  pc::linux_pc::LinuxTimebase time;
  Silent speaker;
  NoClock clock;
  sim::SimHost host(dir, std::nullopt, "", true);
  Keys keys;
  keys.time = &time;
  keys.end_us = static_cast<std::int64_t>(seconds * 1e6);
  pc::Machine machine(time, speaker, clock, host, keys);
  machine.console.reset();
  const std::int64_t start_s = 1'798'761'600 + 58;  // 2027-01-01 00:00:58 UTC
  const auto legal = pc::dcf77::legal_time(start_s);
  char start[40];
  std::snprintf(start, sizeof start, "start=%04d-%02d-%02dT%02d:%02d:%02d", legal.year, legal.month,
                legal.day, legal.hour, legal.minute, legal.second);
  std::string error;
  const std::int64_t before = time.utc_us();
  auto receiver = pc::make_sim_receiver({start, "delay=20"}, time, error);
  const std::int64_t after = time.utc_us();
  machine.attach_com(1, receiver);
  std::vector<pc::TimeSample> samples;
  pc::TimeService service([&](const pc::TimeSample& s) { samples.push_back(s); });
  pc::LineWatch watch(service, time, pc::TimeServiceSetup{});
  machine.watch_msr(&watch);
  pc::install(&machine);
  globals_zero();
  sigzeit::main();
  pc::install(nullptr);
  machine.watch_msr(nullptr);
  print_errors("SHM samples, real time", samples, start_s * 1'000'000 - (before + after) / 2);
}

}  // namespace

// In virtual time the edge lies on a whole millisecond and is seen by the next read, so the
// figure only shows the quantisation; the real-time run adds the pacing's wake-up latency and
// what the program does in a pass, which is what chronyd and ntpd receive.
void shm_error(int argc, char** argv) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("sigzeit-shm-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::FILE* ini = std::fopen((dir / "SIGZEIT.INI").c_str(), "wb");
  std::fputs("CO=1\r\nPI=0\r\n\x64\xc8", ini);
  std::fclose(ini);

  std::printf("time service samples against the true second starts (goal: 99 %% under 1 ms)\n");
  sim::Options o;
  o.dir = dir;
  o.limit_ms = 6 * 60'000;
  o.keys = {sim::key_at(1000, 13), sim::key_at(3000, 13)};
  o.time_service = pc::TimeServiceSetup{};
  o.com[0] = [](const pc::Timebase& t) {
    std::string error;
    return pc::make_sim_receiver({"delay=20"}, t, error);
  };
  print_errors("SHM samples, virtual time", sim::run(o).time_samples, 0);

  bool realtime = false;
  for (int i = 1; i < argc; ++i) realtime = realtime || std::strcmp(argv[i], "--shm") == 0;
  if (realtime) {
    realtime_run(dir, 240);
  } else {
    std::printf("%-34s (with --shm: 4 minutes in real time)\n", "SHM samples, real time");
  }
  std::filesystem::remove_all(dir);
}
