// Tests of the simulated receiver behind a COM port: power from RTS, line and polarity, delay,
// start time, noise that depends only on the seed, and the words it refuses.
#include "platform/sim_receiver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace sigzeit::pc {
namespace {

std::int64_t utc_us(int year, int month, int day, int hour, int minute) {
  return test::utc_seconds(year, month, day, hour, minute) * 1'000'000;
}

// A clock that a test sets by hand.
class HandClock : public Timebase {
 public:
  void delay_ms(unsigned ms) override { utc += ms * 1000LL; }
  std::int64_t now_us() const override { return utc; }
  std::int64_t utc_us() const override { return utc; }
  std::int64_t utc = 0;
};

// Sent during 2026-12-31 23:59 CET: second 0 carries a 0 (100 ms), second 20 a 1 (200 ms).
const std::int64_t minute_us = utc_us(2026, 12, 31, 22, 59);

struct Receiver {
  explicit Receiver(const std::vector<std::string>& options, std::int64_t at_us = minute_us) {
    clock.utc = at_us;
    std::string error;
    backend = make_sim_receiver(options, clock, error);
    EXPECT_TRUE(backend) << error;
    if (backend) backend->set_control(true, false);
  }
  std::uint8_t at(std::int64_t us) {
    clock.utc = us;
    return backend->lines();
  }
  // Line state each ms for count ms from first_us.
  std::vector<std::uint8_t> trace(std::int64_t first_us, int count) {
    std::vector<std::uint8_t> states;
    for (int ms = 0; ms < count; ++ms) states.push_back(at(first_us + ms * 1000LL));
    return states;
  }
  HandClock clock;
  std::shared_ptr<SerialBackend> backend;
};

// Lengths in ms of the runs of a non-zero line in a trace that starts in a pause.
std::vector<int> pulse_lengths(const std::vector<std::uint8_t>& states) {
  std::vector<int> lengths;
  int run = 0;
  for (auto s : states) {
    if (s != 0) {
      ++run;
    } else if (run > 0) {
      lengths.push_back(run);
      run = 0;
    }
  }
  if (run > 0) lengths.push_back(run);
  return lengths;
}

TEST(SimReceiverPower, NoLineUpUntilRtsIsOn) {
  for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"invert"}}) {
    HandClock clock;
    clock.utc = minute_us + 50'000;  // in the pulse of second 0
    std::string error;
    const auto rx = make_sim_receiver(options, clock, error);
    ASSERT_TRUE(rx);
    EXPECT_TRUE(rx->answers());
    EXPECT_EQ(rx->lines(), 0);
    clock.utc = minute_us + 500'000;  // in the pause
    EXPECT_EQ(rx->lines(), 0);
    rx->set_control(false, true);  // DTR is not the supply
    EXPECT_EQ(rx->lines(), 0);
    rx->set_control(true, false);
    const std::uint8_t in_pause = rx->lines();
    clock.utc = minute_us + 50'000;
    EXPECT_NE(rx->lines(), in_pause);  // powered, it shows the pulse
    rx->set_control(false, false);
    EXPECT_EQ(rx->lines(), 0);
  }
}

TEST(SimReceiverLine, LineAndPolarity) {
  struct Case {
    std::vector<std::string> options;
    std::uint8_t in_pulse, in_pause;
  };
  const Case cases[] = {
      {{}, msr::cts, 0},
      {{"line=CTS"}, msr::cts, 0},
      {{"line=DSR"}, msr::dsr, 0},
      {{"line=RI"}, msr::ri, 0},
      {{"LINE=dcd"}, msr::dcd, 0},
      {{"invert"}, 0, msr::cts},
      {{"line=RI", "invert"}, 0, msr::ri},
  };
  for (const Case& c : cases) {
    Receiver rx(c.options);
    const std::string name = c.options.empty() ? "default" : c.options[0];
    EXPECT_EQ(rx.at(minute_us + 99'999), c.in_pulse) << name;
    EXPECT_EQ(rx.at(minute_us + 100'000), c.in_pause) << name;
    EXPECT_EQ(rx.at(minute_us + 20'000'000 + 150'000), c.in_pulse) << name;  // a 1 in second 20
    EXPECT_EQ(rx.at(minute_us + 59'000'000 + 50'000), c.in_pause) << name;   // no pulse in 59
  }
}

TEST(SimReceiverDelay, PulsesArriveLater) {
  Receiver prompt({});
  Receiver late({"delay=30"});
  const std::int64_t second_20 = minute_us + 20'000'000;
  EXPECT_EQ(pulse_lengths(prompt.trace(second_20 - 100'000, 400)), std::vector<int>{200});
  EXPECT_EQ(prompt.trace(second_20 - 100'000, 400), late.trace(second_20 - 70'000, 400));
  EXPECT_EQ(late.at(second_20 + 29'999), 0);
  EXPECT_EQ(late.at(second_20 + 30'000), msr::cts);
}

TEST(SimReceiverStart, TransmitterClockStartsAtTheGivenLegalTime) {
  // The system clock says 2027-01-01; the transmitter starts at 01:59 CET on the day of the
  // change, so the next minute's telegram encodes 03:00 CEST with the announcement.
  Receiver rx({"start=2027-03-28T01:59"}, utc_us(2027, 1, 1, 10, 0));
  const std::int64_t from = utc_us(2027, 1, 1, 10, 0) - 500'000;
  const std::vector<int> lengths = pulse_lengths(rx.trace(from, 61'000));
  ASSERT_EQ(lengths.size(), 60u);  // second 59 has none; the next minute's second 0
  const std::vector<int> flags_and_hour(lengths.begin() + 16, lengths.begin() + 36);
  // Seconds 16-35: A1, Z1, Z2, A2, start bit, minute 0, its parity, hour 3, its parity.
  const std::vector<int> expected = {200, 200, 100, 100, 200, 100, 100, 100, 100, 100,
                                     100, 100, 100, 200, 200, 100, 100, 100, 100, 100};
  EXPECT_EQ(flags_and_hour, expected);
}

TEST(SimReceiverNoise, SameSeedSameLineInAnySamplingOrder) {
  const std::vector<std::string> noisy = {"seed=5", "spikes=30", "lost=20", "jitter=20"};
  Receiver forward(noisy);
  Receiver backward(noisy);
  const int count = 120'000;
  const std::vector<std::uint8_t> ahead = forward.trace(minute_us, count);
  std::vector<std::uint8_t> behind(count);
  for (int ms = count - 1; ms >= 0; --ms) behind[ms] = backward.at(minute_us + ms * 1000LL);
  EXPECT_EQ(ahead, behind);

  Receiver clean({});
  Receiver other({"seed=6", "spikes=30", "lost=20", "jitter=20"});
  EXPECT_NE(ahead, clean.trace(minute_us, count));
  EXPECT_NE(ahead, other.trace(minute_us, count));
}

TEST(SimReceiverNoise, EachKindStaysInItsBounds) {
  const std::int64_t from = minute_us - 500'000;
  const int count = 300'000;  // five minutes
  const auto clean = Receiver({}).trace(from, count);

  EXPECT_TRUE(pulse_lengths(Receiver({"lost=100"}).trace(from, count)).empty());

  const auto lost = pulse_lengths(Receiver({"lost=25"}).trace(from, count));
  EXPECT_GT(lost.size(), 190u);  // about 295 * 0.75
  EXPECT_LT(lost.size(), 250u);

  const auto nominal = pulse_lengths(clean);
  const auto jittered = pulse_lengths(Receiver({"jitter=15"}).trace(from, count));
  ASSERT_EQ(jittered.size(), nominal.size());
  EXPECT_NE(jittered, nominal);
  for (std::size_t i = 0; i < nominal.size(); ++i) {
    EXPECT_LE(std::abs(jittered[i] - nominal[i]), 15) << i;
  }

  // Spikes flip the line for 1-5 ms, six a minute on average.
  const auto spiked = Receiver({"spikes=6"}).trace(from, count);
  int flips = 0, run = 0;
  for (int ms = 0; ms < count; ++ms) {
    if (spiked[ms] != clean[ms]) {
      ++run;
    } else if (run > 0) {
      EXPECT_LE(run, 5);
      ++flips;
      run = 0;
    }
  }
  EXPECT_GT(flips, 15);
  EXPECT_LT(flips, 45);
}

TEST(SimReceiverOptions, RefusesWordsItCannotTake) {
  struct Case {
    const char* word;
    const char* message;
  };
  const Case cases[] = {
      {"foo", "unbekannte Option »foo« für sim"},
      {"invert=1", "unbekannte Option »invert=1« für sim"},
      {"line=TXD", "ungültiger Wert in »line=TXD« für sim"},
      {"delay=-1", "ungültiger Wert in »delay=-1« für sim"},
      {"delay=", "ungültiger Wert in »delay=« für sim"},
      {"lost=101", "ungültiger Wert in »lost=101« für sim"},
      {"bits=some", "ungültiger Wert in »bits=some« für sim"},
      {"start=2027-13-01T00:00", "ungültiger Wert in »start=2027-13-01T00:00« für sim"},
      {"start=2027-03-28T02:30", "ungültiger Wert in »start=2027-03-28T02:30« für sim"},
      {"start=2027-03-28 01:00", "ungültiger Wert in »start=2027-03-28 01:00« für sim"},
      {"leap=2027-02-29", "ungültiger Wert in »leap=2027-02-29« für sim"},
  };
  HandClock clock;
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(make_sim_receiver({"line=DSR", c.word}, clock, error), nullptr) << c.word;
    EXPECT_EQ(error, c.message);
  }
  std::string error;
  EXPECT_NE(make_sim_receiver(
                {"line=DCD", "invert", "delay=20", "start=2027-10-31T02:30:15", "seed=1",
                 "spikes=3", "lost=2", "jitter=10", "bits=random", "antenna", "leap=2027-06-30"},
                clock, error),
            nullptr);
  EXPECT_EQ(error, "");
}

TEST(SimReceiverOptions, AntennaAndWarningBitsReachTheLine) {
  const auto lengths = [](const std::vector<std::string>& options) {
    return pulse_lengths(Receiver(options).trace(minute_us - 500'000, 59'000));
  };
  const auto plain = lengths({});
  const auto antenna = lengths({"antenna"});
  const auto random = lengths({"bits=random"});
  ASSERT_EQ(plain.size(), 59u);
  EXPECT_EQ(plain[15], 100);
  EXPECT_EQ(antenna[15], 200);
  EXPECT_EQ(std::vector<int>(plain.begin() + 1, plain.begin() + 15), std::vector<int>(14, 100));
  EXPECT_NE(std::vector<int>(random.begin() + 1, random.begin() + 15), std::vector<int>(14, 100));
}

}  // namespace
}  // namespace sigzeit::pc
