// The simulated PC's harness: virtual time, scripted keys, the recorders, the host and the
// status-line log, seen through small test programs run on it.
#include "platform/sim/harness.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "control/globals.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/test_serial.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

using sim::Options;
using sim::Result;

// Runs small lambdas as the program of the simulated PC through sim::run, then compares the
// Result, or values captured by reference, with what the script and the virtual clock should give.
// Options holds the keys, time limit, directories and clock behaviour. The program calls the
// ordinary console, sound and clock functions, and delay or a waiting getch moves virtual time on.
// A run ends when the program returns or when the harness cuts it short, and result.ended tells
// which. The last test sets no program and gets the whole application.
std::int64_t now_ms() {
  return pc::machine().time.now_us() / 1000;
}

// Waits 1 ms per pass forever, noting each key byte with the time it was read.
struct KeyLog {
  std::vector<std::pair<std::int64_t, int>> read;
  // Never returns, so a run with it ends only when the harness cuts it short.
  void operator()() {
    for (;;) {
      // Takes all waiting bytes before time moves on, so keys due in the same millisecond, and
      // both bytes of an extended key, get the same time.
      while (kbhit()) {
        const std::int64_t at = now_ms();
        read.emplace_back(at, getch());
      }
      // Without this virtual time would stand still and later keys would never come due.
      delay(1);
    }
  }
};

TEST(VirtualTime, DelayMovesTimeByPassAndSlowPcCost) {
  struct Case {
    std::int64_t extra_us;
    std::int64_t after_ten_us;
  } cases[] = {{0, 10'000}, {250, 12'500}};
  // With 250 us extra a pass costs 1250 us, so ten passes take 12,500 us. UTC advances by the same
  // amount from its own start.
  for (const Case& c : cases) {
    Options options;
    options.extra_us_per_pass = c.extra_us;
    options.start_utc_us = 1'000'000'000;
    std::int64_t now_us = -1, utc_us = -1;
    options.program = [&] {
      for (int i = 0; i < 10; ++i) delay(1);
      now_us = pc::machine().time.now_us();
      utc_us = pc::machine().time.utc_us();
    };
    const Result result = sim::run(options);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(now_us, c.after_ten_us) << c.extra_us;
    EXPECT_EQ(utc_us, 1'000'000'000 + c.after_ten_us);
  }
}

TEST(VirtualTime, LimitEndsAProgramThatNeverStops) {
  Options options;
  options.limit_ms = 500;
  long passes = 0;
  options.program = [&] {
    for (;;) {
      delay(1);
      ++passes;
    }
  };
  const Result result = sim::run(options);
  EXPECT_FALSE(result.ended);
  // The 500th delay ends exactly at the limit and still returns. The next one takes the time to
  // 501 ms and does not come back, so the count stays at 500.
  EXPECT_EQ(passes, 500);
  EXPECT_EQ(result.end_ms, 501);
  EXPECT_THROW(pc::machine(), std::logic_error);  // nothing left installed
}

TEST(ScriptedKeys, PressedAtTheirTimesInOrder) {
  Options options;
  options.limit_ms = 100;
  options.keys = {sim::key_at(5, 'a'), sim::key_at(5, 'b'), sim::key_at(40, 13)};
  KeyLog log;
  // std::ref keeps the program working on this log; a copy would collect the keys and leave
  // log.read empty.
  options.program = std::ref(log);
  sim::run(options);
  const std::vector<std::pair<std::int64_t, int>> expected = {{5, 'a'}, {5, 'b'}, {40, 13}};
  EXPECT_EQ(log.read, expected);
}

TEST(ScriptedKeys, ExtendedKeyIsZeroThenScanCode) {
  Options options;
  options.limit_ms = 20;
  options.keys = {sim::extended_key_at(3, pc::scan::up)};
  KeyLog log;
  options.program = std::ref(log);
  sim::run(options);
  const std::vector<std::pair<std::int64_t, int>> expected = {{3, 0}, {3, pc::scan::up}};
  EXPECT_EQ(log.read, expected);
}

TEST(ScriptedKeys, KeyAfterTextWaitsForTheScreen) {
  Options options;
  options.limit_ms = 200;
  options.keys = {sim::key_when("Bereit", 'x')};
  std::int64_t read_at = -1;
  options.program = [&] {
    for (int i = 0;; ++i) {
      // Thirty passes of 1 ms have gone by here. The kbhit that follows in the same pass must
      // already see the key, so the text has to count without another delay.
      if (i == 30) cprintf("Bereit");
      if (kbhit()) {
        read_at = now_ms();
        getch();
        return;
      }
      delay(1);
    }
  };
  const Result result = sim::run(options);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(read_at, 30);
}

// The program never calls delay: getch alone carries the time to the key at 250 ms.
TEST(ScriptedKeys, GetchLetsTimePassUntilTheKey) {
  Options options;
  options.keys = {sim::key_at(250, 27)};
  int key = -1;
  std::int64_t at = -1;
  options.program = [&] {
    key = getch();
    at = now_ms();
  };
  const Result result = sim::run(options);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(key, 27);
  EXPECT_EQ(at, 250);
}

// getch must not spin until the time limit when no key can come.
TEST(ScriptedKeys, GetchEndsTheRunWhenNoKeyCanCome) {
  struct Case {
    const char* name;
    std::vector<sim::ScriptedKey> keys;
  };
  const Case cases[] = {
      {"no keys", {}},
      {"keys used up", {sim::key_at(0, 'a')}},
      {"text never shown", {sim::key_when("nie", 'a')}},
  };
  for (const Case& c : cases) {
    Options options;
    // Ten minutes of virtual time, so an end before 10 ms cannot come from the limit.
    options.limit_ms = 600'000;
    options.keys = c.keys;
    options.program = [] {
      cprintf("Taste?");
      for (;;) getch();
    };
    const Result result = sim::run(options);
    EXPECT_FALSE(result.ended) << c.name;
    EXPECT_LT(result.end_ms, 10) << c.name;
  }
}

// Repeating sound(800) or nosound() adds no event, and neither does the first nosound(), as the
// speaker starts silent. Event times are in microseconds: three passes of 1 ms give 3000. The tone
// still on at the end gets no closing event.
TEST(SpeakerRecorder, RecordsOnlyChangesOfTheTone) {
  Options options;
  options.program = [] {
    nosound();  // already silent
    for (int i = 0; i < 3; ++i) {
      sound(800);
      delay(1);
    }
    nosound();
    nosound();
    delay(1);
    sound(800);
  };
  const Result result = sim::run(options);
  const std::vector<sim::SpeakerEvent> expected = {{0, true}, {3000, false}, {4000, true}};
  EXPECT_EQ(result.speaker, expected);
}

TEST(ClockRecorder, RecordsTimeAndDateAndReportsRefusal) {
  for (const bool refuses : {false, true}) {
    Options options;
    options.clock_refuses = refuses;
    // Both start as the opposite of the expected answer, so a result that was never assigned fails
    // the test.
    bool time_set = !refuses, date_set = !refuses;
    options.program = [&] {
      delay(2);
      time t;
      t.ti_hour = 14;
      t.ti_min = 37;
      time_set = settime(&t);
      date d;
      d.da_year = 2027;
      d.da_mon = 3;
      d.da_day = 28;
      date_set = setdate(&d);
    };
    const Result result = sim::run(options);
    EXPECT_EQ(time_set, !refuses);
    EXPECT_EQ(date_set, !refuses);
    // A refused setting is recorded too; only the return value differs.
    ASSERT_EQ(result.clock.size(), 2u);
    EXPECT_FALSE(result.clock[0].is_date);
    EXPECT_EQ(result.clock[0].at_us, 2000);
    EXPECT_EQ(result.clock[0].t.ti_hour, 14);
    EXPECT_EQ(result.clock[0].t.ti_min, 37);
    EXPECT_TRUE(result.clock[1].is_date);
    EXPECT_EQ(result.clock[1].d.da_year, 2027);
    EXPECT_EQ(result.clock[1].d.da_mon, 3);
    EXPECT_EQ(result.clock[1].d.da_day, 28);
  }
}

TEST(StatusLog, RecordsEveryWriteOfRow25EvenWithTheSameText) {
  Options options;
  options.keys = {sim::key_at(20, 27)};
  options.program = [] {
    window(1, 25, 80, 25);
    for (int i = 0; i < 10; ++i) {
      // The same text is written twice, 4 ms apart, and must give two entries, so comparing the
      // row's text alone would miss the second.
      if (i == 1 || i == 5) {
        clrscr();
        cprintf("Minute ok   ");
      }
      if (i == 7) {  // other rows do not count
        window(1, 24, 80, 24);
        cprintf("anderswo");
        window(1, 25, 80, 25);
      }
      delay(1);
    }
    clrscr();
    cprintf("Ende");
    // Lets time pass after the last write, until the key at 20 ms, so that "Ende" is noticed
    // before the program returns.
    getch();
  };
  const Result result = sim::run(options);
  ASSERT_EQ(result.status.size(), 3u);
  EXPECT_EQ(result.status[0].at_ms, 1);
  // The blanks printed after the text are not part of the entry.
  EXPECT_EQ(result.status[0].text, "Minute ok");
  EXPECT_EQ(result.status[1].at_ms, 5);
  EXPECT_EQ(result.status[1].text, "Minute ok");
  EXPECT_EQ(result.status[2].at_ms, 10);  // seen while getch waits
  EXPECT_EQ(result.status[2].text, "Ende");
}

TEST(SimHost, SearchpathFindsTheProgramOnlyInItsDirectory) {
  test::ScratchDir dir;
  test::ScratchDir elsewhere;
  const std::string program = (dir.path() / "sigzeit").string();
  struct Case {
    const char* name;
    bool in_current_dir;
    bool on_path;
    bool program_in_dir;
    const char* search_for;
    bool found;
  } cases[] = {
      {"current dir", true, false, true, "sigzeit.exe", true},
      {"upper case", true, false, true, "SIGZEIT.EXE", true},
      {"through PATH", false, true, true, "sigzeit.exe", true},
      {"not on PATH", false, false, true, "sigzeit.exe", false},
      {"no program file", true, true, false, "sigzeit.exe", false},
      {"other name", true, false, true, "sigzeit.ini", false},
  };
  for (const Case& c : cases) {
    Options options;
    options.dir = dir.path();
    options.current_dir = c.in_current_dir ? dir.path() : elsewhere.path();
    // The final slash is deliberate: joining may then give a double slash, which lexically_normal
    // removes before the comparison.
    options.path_variable = c.on_path ? "/nowhere:" + dir.path().string() + "/" : "/nowhere";
    options.program_in_dir = c.program_in_dir;
    // Tells a search that never ran from one that found nothing, which gives an empty string.
    std::string found = "?";
    options.program = [&] { found = searchpath(c.search_for); };
    sim::run(options);
    if (c.found) {
      EXPECT_EQ(std::filesystem::path(found).lexically_normal(), program) << c.name;
    } else {
      EXPECT_EQ(found, "") << c.name;
    }
  }
}

TEST(ComPorts, FactoriesReplaceTheMachineFile) {
  test::ScratchDir dir;
  // Deliberately not understandable, so reading this file leaves a diagnostic. With a factory set
  // there must be none, which shows that the file was not used.
  test::write_file(dir / "sigzeit.conf", "COM1 = unverstaendlich\n");
  struct Case {
    bool factory;
    bool diagnostics;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    Options options;
    options.dir = dir.path();
    if (c.factory) {
      // Index 1 is the second port: its address, 0x2F8, appears at offset 2 of segment 0x40, while
      // COM1 without a factory reads as 0.
      options.com[1] = [](const pc::Timebase&) { return std::make_shared<pc::TestSerial>(); };
    }
    std::uint16_t com1 = 1, com2 = 1;
    options.program = [&] {
      com1 = peek(0x40, 0);
      com2 = peek(0x40, 2);
    };
    const Result result = sim::run(options);
    EXPECT_EQ(result.diagnostics.empty(), !c.diagnostics) << result.diagnostics;
    if (c.factory) {
      EXPECT_EQ(com1, 0);
      EXPECT_EQ(com2, 0x2F8);
    }
  }
}

// The key waits for the message, so the run ends only if the message was shown.
TEST(WholeProgram, MissingSettingsFileIsReportedAndAKeyEndsIt) {
  test::ScratchDir dir;
  Options options;
  options.dir = dir.path();
  options.keys = {sim::key_when("Datei \"SIGZEIT.INI\" nicht vorhanden!!!", 13)};
  const Result result = sim::run(options);
  EXPECT_TRUE(result.ended);
  // The message must be gone from the final screen, although the key could only come while it was
  // showing.
  EXPECT_EQ(result.screen.text().find("nicht vorhanden"), std::string::npos);
}

}  // namespace
}  // namespace sigzeit
