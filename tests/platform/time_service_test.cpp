// The time service's decoder and trust chain: which telegrams pass, which minutes give samples,
// and the samples of a whole run on the simulated PC with a clean and with a noisy receiver.
#include "platform/time_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/harness.h"
#include "platform/sim_receiver.h"
#include "support/test_support.h"

namespace sigzeit::pc {
namespace {

using Bits = std::array<std::uint8_t, 59>;

struct Legal {
  int year = 2027, month = 1, day = 1, hour = 0, minute = 0, weekday = 5;
  bool summer = false;
  bool leap = false;
};

void put_bcd(Bits& bits, int first, int width, int value) {
  for (int k = 0; k < width; ++k) bits[static_cast<std::size_t>(first + k)] = (value >> k) & 1;
}
void set_parity(Bits& bits, int first, int last) {
  int ones = 0;
  for (int k = first; k < last; ++k) ones += bits[static_cast<std::size_t>(k)];
  bits[static_cast<std::size_t>(last)] = ones % 2;
}
void fix_parities(Bits& bits) {
  set_parity(bits, 21, 28);
  set_parity(bits, 29, 35);
  set_parity(bits, 36, 58);
}

// The telegram that announces the legal minute t.
Bits telegram(const Legal& t) {
  Bits bits{};
  bits[17] = t.summer ? 1 : 0;
  bits[18] = t.summer ? 0 : 1;
  bits[19] = t.leap ? 1 : 0;
  bits[20] = 1;
  put_bcd(bits, 21, 4, t.minute % 10);
  put_bcd(bits, 25, 3, t.minute / 10);
  put_bcd(bits, 29, 4, t.hour % 10);
  put_bcd(bits, 33, 2, t.hour / 10);
  put_bcd(bits, 36, 4, t.day % 10);
  put_bcd(bits, 40, 2, t.day / 10);
  put_bcd(bits, 42, 3, t.weekday);
  put_bcd(bits, 45, 4, t.month % 10);
  put_bcd(bits, 49, 1, t.month / 10);
  put_bcd(bits, 50, 4, t.year % 10);
  put_bcd(bits, 54, 4, t.year / 10 % 10);
  fix_parities(bits);
  return bits;
}

constexpr std::int64_t jan_2027_s = 1'798'761'600;  // 2027-01-01 00:00 UTC

TEST(DecodeMinute, GoodTelegramGivesUtc) {
  struct Case {
    Legal t;
    std::int64_t utc_s;
  };
  const Case cases[] = {
      {{2027, 1, 1, 1, 0, 5, false}, jan_2027_s},        // CET: UTC+1
      {{2027, 1, 1, 0, 59, 5, false}, jan_2027_s - 60},  // before midnight UTC
      {{2027, 7, 1, 2, 0, 4, true}, 1'814'400'000},      // CEST: UTC+2
      {{2028, 2, 29, 13, 30, 2, false}, 1'835'440'200},  // leap day
      {{2027, 1, 1, 1, 0, 5, false, true}, jan_2027_s},  // leap second announced
  };
  for (const Case& c : cases) {
    const auto m = decode_minute(telegram(c.t));
    ASSERT_TRUE(m.has_value()) << c.t.year << "-" << c.t.month << "-" << c.t.day;
    EXPECT_EQ(m->utc_s, c.utc_s);
    EXPECT_EQ(m->summer, c.t.summer);
    EXPECT_EQ(m->leap_announced, c.t.leap);
  }
}

TEST(DecodeMinute, RefusesFaultyTelegrams) {
  struct Case {
    const char* what;
    void (*spoil)(Bits&);
  };
  const Case cases[] = {
      {"bit 0 set", [](Bits& b) { b[0] = 1; }},
      {"bit 20 clear", [](Bits& b) { b[20] = 0; }},
      {"both time zones", [](Bits& b) { b[17] = b[18] = 1; }},
      {"no time zone", [](Bits& b) { b[17] = b[18] = 0; }},
      {"minute parity", [](Bits& b) { b[21] ^= 1; }},
      {"hour parity", [](Bits& b) { b[29] ^= 1; }},
      {"date parity", [](Bits& b) { b[50] ^= 1; }},
      {"minute units 10", [](Bits& b) { put_bcd(b, 21, 4, 10), fix_parities(b); }},
      {"minute 60", [](Bits& b) { put_bcd(b, 21, 4, 0), put_bcd(b, 25, 3, 6), fix_parities(b); }},
      {"hour 24", [](Bits& b) { put_bcd(b, 29, 4, 4), put_bcd(b, 33, 2, 2), fix_parities(b); }},
      {"day 0", [](Bits& b) { put_bcd(b, 36, 4, 0), fix_parities(b); }},
      {"31 April",
       [](Bits& b) {
         put_bcd(b, 36, 4, 1), put_bcd(b, 40, 2, 3), put_bcd(b, 45, 4, 4), fix_parities(b);
       }},
      {"29 February 2027",
       [](Bits& b) {
         put_bcd(b, 36, 4, 9), put_bcd(b, 40, 2, 2), put_bcd(b, 45, 4, 2), fix_parities(b);
       }},
      {"weekday 0", [](Bits& b) { put_bcd(b, 42, 3, 0), fix_parities(b); }},
      {"month 0", [](Bits& b) { put_bcd(b, 45, 4, 0), fix_parities(b); }},
      {"month 13", [](Bits& b) { put_bcd(b, 45, 4, 3), put_bcd(b, 49, 1, 1), fix_parities(b); }},
      {"year tens 10", [](Bits& b) { put_bcd(b, 54, 4, 10), fix_parities(b); }},
  };
  for (const Case& c : cases) {
    Bits bits = telegram({2027, 1, 1, 1, 0, 5, false});
    c.spoil(bits);
    EXPECT_FALSE(decode_minute(bits).has_value()) << c.what;
  }
}

// ---- The chain, fed with a pulse train -------------------------------------------------------

struct Pulse {
  std::int64_t start_us = 0;
  std::int64_t length_us = 0;
};

constexpr std::int64_t s_us = 1'000'000;
constexpr std::int64_t utc_minus_mono_us = jan_2027_s * s_us;

// Minute i (0 ... n-1) carries telegrams[i], so the mark that ends it begins the minute that
// telegram announces. Two pulses before minute 0 let its mark be seen; a last mark ends it.
std::vector<Pulse> train(const std::vector<Bits>& telegrams) {
  std::vector<Pulse> pulses = {{-3 * s_us, 100'000}, {-2 * s_us, 100'000}};
  for (std::size_t i = 0; i < telegrams.size(); ++i) {
    for (int k = 0; k < 59; ++k) {
      const std::int64_t start = (static_cast<std::int64_t>(i) * 60 + k) * s_us;
      pulses.push_back({start, telegrams[i][static_cast<std::size_t>(k)] ? 200'000 : 100'000});
    }
  }
  pulses.push_back({static_cast<std::int64_t>(telegrams.size()) * 60 * s_us, 100'000});
  return pulses;
}

std::vector<TimeSample> feed(std::vector<Pulse> pulses) {
  std::sort(pulses.begin(), pulses.end(),
            [](const Pulse& a, const Pulse& b) { return a.start_us < b.start_us; });
  std::vector<TimeSample> samples;
  TimeService service([&](const TimeSample& s) { samples.push_back(s); });
  const std::int64_t t0 = 10 * s_us;  // the steady clock does not start at the minute
  service.observe(false, t0 - 3 * s_us, 0);
  for (const Pulse& p : pulses) {
    service.observe(true, t0 + p.start_us, utc_minus_mono_us + p.start_us + 137);
    service.observe(false, t0 + p.start_us + p.length_us, 0);
  }
  return samples;
}

// Minute i of seven (announcing 01:01 ... 01:07 CET on 2027-01-01).
std::vector<Bits> seven_minutes() {
  std::vector<Bits> t;
  for (int i = 0; i < 7; ++i) t.push_back(telegram({2027, 1, 1, 1, 1 + i, 5, false}));
  return t;
}

// Samples per minute of the train (the minute in which the pulse lies).
std::map<int, int> per_minute(const std::vector<TimeSample>& samples) {
  std::map<int, int> count;
  for (const TimeSample& s : samples) {
    const std::int64_t since_s = (s.receive_utc_us - utc_minus_mono_us) / s_us;
    ++count[static_cast<int>(since_s / 60)];
  }
  return count;
}

TEST(TimeServiceChain, CleanMinutesGiveEverySecondAfterTwoGoodMinutes) {
  const auto samples = feed(train(seven_minutes()));
  // Minute 0's telegram is the first good one; the chain holds from the mark that ends
  // minute 1 on.
  const std::map<int, int> expected = {{2, 59}, {3, 59}, {4, 59}, {5, 59}, {6, 59}, {7, 1}};
  EXPECT_EQ(per_minute(samples), expected);
  for (const TimeSample& s : samples) {
    const std::int64_t since_us = s.receive_utc_us - 137 - utc_minus_mono_us;
    // Pulse at train second n: minute 1 announces 01:02 CET = 00:02 UTC = train minute 2.
    EXPECT_EQ(s.reference_us, (jan_2027_s + since_us / s_us) * s_us);
    EXPECT_FALSE(s.leap_announced);
  }
}

TEST(TimeServiceChain, FaultsBreakTheChainUntilTwoGoodMinutes) {
  using Telegrams = std::vector<Bits>;
  using Pulses = std::vector<Pulse>;
  struct Case {
    const char* what;
    void (*spoil_telegrams)(Telegrams&);
    void (*spoil_pulses)(Pulses&);
    std::map<int, int> expected;
  };
  // Index of the pulse of second k in minute m of train().
  static constexpr auto at = [](int m, int k) { return static_cast<std::size_t>(2 + m * 59 + k); };
  const Case cases[] = {
      {"spike in a pause",
       nullptr,
       [](Pulses& p) {
         p.push_back({p[at(3, 10)].start_us + 500'000, 3'000});
       },
       {{2, 59}, {3, 11}, {6, 59}, {7, 1}}},
      {"spike splits a pulse",
       nullptr,
       [](Pulses& p) {
         p[at(3, 10)].length_us = 40'000;
         p.push_back({p[at(3, 10)].start_us + 43'000, 57'000});
       },
       {{2, 59}, {3, 10}, {6, 59}, {7, 1}}},
      {"lost pulse",
       nullptr,
       [](Pulses& p) { p.erase(p.begin() + at(3, 30)); },
       {{2, 59}, {3, 30}, {6, 59}, {7, 1}}},
      {"pulse of 150 ms",
       nullptr,
       [](Pulses& p) { p[at(4, 5)].length_us = 150'000; },
       {{2, 59}, {3, 59}, {4, 5}, {7, 1}}},
      {"pulse 30 ms late",
       nullptr,
       [](Pulses& p) { p[at(4, 5)].start_us += 30'000; },
       {{2, 59}, {3, 59}, {4, 5}, {7, 1}}},
      {"pulse in second 59",
       nullptr,
       [](Pulses& p) {
         p.push_back({p[at(3, 58)].start_us + s_us, 100'000});
       },
       {{2, 59}, {3, 59}, {7, 1}}},
      {"parity error",
       [](Telegrams& t) { t[3][22] ^= 1; },
       nullptr,
       {{2, 59}, {3, 59}, {6, 59}, {7, 1}}},
      {"minute out of sequence",
       [](Telegrams& t) {
         t[3] = telegram({2027, 1, 1, 1, 9, 5, false});
       },
       nullptr,
       {{2, 59}, {3, 59}, {6, 59}, {7, 1}}},
  };
  for (const Case& c : cases) {
    Telegrams telegrams = seven_minutes();
    if (c.spoil_telegrams) c.spoil_telegrams(telegrams);
    Pulses pulses = train(telegrams);
    if (c.spoil_pulses) c.spoil_pulses(pulses);
    EXPECT_EQ(per_minute(feed(pulses)), c.expected) << c.what;
  }
}

TEST(TimeServiceChain, HoldsAcrossTheChangeToSummerTime) {
  // 2027-03-28, a Sunday: 01:59 CET is followed by 03:00 CEST.
  const std::vector<Bits> telegrams = {
      telegram({2027, 3, 28, 1, 57, 7, false}), telegram({2027, 3, 28, 1, 58, 7, false}),
      telegram({2027, 3, 28, 1, 59, 7, false}), telegram({2027, 3, 28, 3, 0, 7, true}),
      telegram({2027, 3, 28, 3, 1, 7, true})};
  const auto samples = feed(train(telegrams));
  const std::map<int, int> expected = {{2, 59}, {3, 59}, {4, 59}, {5, 1}};
  EXPECT_EQ(per_minute(samples), expected);
  ASSERT_FALSE(samples.empty());
  // The first sample is second 0 of 01:58 CET (00:58 UTC), the last 03:01 CEST (01:01 UTC).
  EXPECT_EQ(samples.front().reference_us, 1'806'195'480 * s_us);
  EXPECT_EQ(samples.back().reference_us, (1'806'195'480 + 180) * s_us);
}

TEST(TimeServiceChain, CarriesTheLeapSecondAnnouncement) {
  std::vector<Bits> telegrams;
  for (int i = 0; i < 4; ++i)
    telegrams.push_back(telegram({2027, 1, 1, 0, 56 + i, 5, false, i >= 2}));
  const auto samples = feed(train(telegrams));
  ASSERT_EQ(samples.size(), 119u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].leap_announced, i >= 59) << i;  // from the minute telegram 2 announces
  }
}

// ---- Whole runs on the simulated PC ---------------------------------------------------------

sim::Options run_with(std::vector<std::string> receiver, std::int64_t limit_ms) {
  sim::Options o;
  static test::ScratchDir dir;  // the program's settings file; the runs only read it
  test::write_file(dir / "SIGZEIT.INI", test::settings());
  o.dir = dir.path();
  o.limit_ms = limit_ms;
  o.time_service = TimeServiceSetup{};
  o.com[0] = [receiver](const Timebase& time) {
    std::string error;
    return make_sim_receiver(receiver, time, error);
  };
  return o;
}

TEST(TimeServiceRun, SamplesCarryTheReceiversDelay) {
  const sim::Result r = sim::run(run_with({"delay=20"}, 6 * 60'000));
  // Three to four minutes of samples once two good minutes have passed.
  EXPECT_GE(r.time_samples.size(), 3u * 59u);
  for (const TimeSample& s : r.time_samples) {
    EXPECT_EQ(s.reference_us % s_us, 0);
    const std::int64_t late_us = s.receive_utc_us - s.reference_us;
    EXPECT_GE(late_us, 20'000);
    EXPECT_LE(late_us, 21'000);  // the tick that sees the edge
  }
}

TEST(TimeServiceRun, WatchesTheConfiguredLineAndPolarity) {
  struct Case {
    const char* what;
    std::uint8_t line;
    bool invert;
    bool samples;
  };
  const Case cases[] = {
      {"DCD inverted", msr::dcd, true, true},
      {"DCD as pulse", msr::dcd, false, false},
      {"CTS", msr::cts, true, false},
  };
  for (const Case& c : cases) {
    sim::Options o = run_with({"line=dcd", "invert"}, 4 * 60'000);
    o.time_service = TimeServiceSetup{0, c.line, c.invert};
    EXPECT_EQ(!sim::run(o).time_samples.empty(), c.samples) << c.what;
  }
}

// A noisy receiver beside a clean one of the same transmitter: every sample must come from a
// stretch in which the two agreed since the start of the minute before the one that announced
// it, so no minute that failed a check gives a sample.
void check_noisy_run(const std::vector<std::string>& noise) {
  sim::Options o = run_with(noise, 30 * 60'000);
  std::shared_ptr<SerialBackend> clean;
  std::shared_ptr<SerialBackend> noisy;
  const Timebase* time = nullptr;
  o.com[0] = [&](const Timebase& t) {
    std::string error;
    time = &t;
    clean = make_sim_receiver({"delay=20"}, t, error);
    clean->set_control(true, false);
    noisy = make_sim_receiver(noise, t, error);
    return noisy;
  };
  std::set<std::int64_t> noise_us;  // transmitter instants (UTC) at which the lines differed
  o.each_pass = [&] {
    if (noisy->lines() != clean->lines()) noise_us.insert(time->utc_us() - 20'000);
  };
  const sim::Result r = sim::run(o);
  ASSERT_FALSE(noise_us.empty());
  ASSERT_GE(r.time_samples.size(), 59u);  // some minutes stay clean
  for (const TimeSample& s : r.time_samples) {
    const std::int64_t from_us = (s.reference_us / s_us / 60 * 60 - 120) * s_us;
    const auto noise = noise_us.lower_bound(from_us);
    EXPECT_TRUE(noise == noise_us.end() || *noise > s.reference_us + 250'000)
        << "sample of second " << s.reference_us / s_us << " after noise at " << *noise;
  }
}

TEST(TimeServiceRun, NoSampleFromAMinuteWithNoise) {
  const std::vector<std::vector<std::string>> noises = {
      {"delay=20", "spikes=1", "seed=3"},
      {"delay=20", "lost=1", "seed=4"},
  };
  for (const auto& noise : noises) {
    SCOPED_TRACE(noise[1]);
    check_noisy_run(noise);
  }
}

}  // namespace
}  // namespace sigzeit::pc
