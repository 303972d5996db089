// The minute-start search: its page, the pause that counts as the minute gap, the edge it
// hands on to the decoding stage, its tone and its keys.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/program.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/sim/harness.h"
#include "support/pulses.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

using test::down_ms;
using test::up_ms;

// The line for pulse and pause under a polarity: with impuls 1 the pulse is the line down.
test::Level pulse_ms(std::uint8_t polarity, std::int64_t ms) {
  return polarity == 0 ? up_ms(ms) : down_ms(ms);
}
test::Level pause_ms(std::uint8_t polarity, std::int64_t ms) {
  return polarity == 0 ? down_ms(ms) : up_ms(ms);
}

struct Search {
  test::ScratchDir dir;
  sim::Options options;
  std::uint8_t polarity = 0;
  std::optional<Ausgang> left;  // how the stage was left, if it was
  std::int64_t left_at_us = -1;
  // What the next stage's first tick finds.
  std::uint8_t anzeige_after = 9;
  bool line_after = false;
  std::int16_t n_after = -1, p_after = -1;

  // The stage on its own, COM1 CTS behind the line, its first tick at 0 ms.
  explicit Search(std::vector<test::Level> levels) {
    test::write_file(dir / "SIGZEIT.INI", test::settings(1, 0, 100, 200));
    options.dir = dir.path();
    options.limit_ms = 1000;  // the script and one second more
    for (const test::Level& level : levels) options.limit_ms += level.duration_us / 1000;
    options.com[0] = test::pulse_line(std::move(levels));
    options.program = [this] {
      auslesen();
      test::select_port(1, 0);
      impuls = polarity;
      left = suche();
      left_at_us = pc::machine().time.now_us();
      anzeige_after = anzeige;
      n_after = n_zaehl;
      p_after = p_zaehl;
      line_after = pin_lesen();
    };
  }
  sim::Result go() { return sim::run(options); }
};

TEST(SearchPage, AsDrawn) {
  test::ScratchDir dir;
  test::write_file(dir / "SIGZEIT.INI", test::settings(1, 0, 100, 200));
  sim::Options options;
  options.dir = dir.path();
  options.com[0] = test::pulse_line({down_ms(1)});
  options.keys = {sim::key_at(10, 13), sim::key_at(20, 13)};
  options.limit_ms = 100;
  const sim::Result r = sim::run(options);
  EXPECT_TRUE(test::matches_screen(r.screen, "stages", "search"));
}

// The stage ends at the edge that ends a pause of 1200 ticks or more, for either polarity.
TEST(SearchGap, EndsAtTheEdgeAfterAPauseOf1200Ticks) {
  struct Case {
    const char* name;
    std::uint8_t polarity;
    std::int64_t pause;
    bool ends;
  } cases[] = {
      {"1199 ticks", 0, 1199, false},          {"1200 ticks", 0, 1200, true},
      {"minute gap", 0, 1900, true},           {"1199 ticks, inverted", 1, 1199, false},
      {"1200 ticks, inverted", 1, 1200, true}, {"33000 ticks wrap below 1200", 0, 33000, false},
  };
  for (const Case& c : cases) {
    Search search({pulse_ms(c.polarity, 100), pause_ms(c.polarity, 900), pulse_ms(c.polarity, 200),
                   pause_ms(c.polarity, c.pause), pulse_ms(c.polarity, 100),
                   pause_ms(c.polarity, 1)});
    search.polarity = c.polarity;
    const sim::Result r = search.go();
    EXPECT_EQ(search.left.has_value(), c.ends) << c.name;
    if (!c.ends) continue;
    EXPECT_EQ(*search.left, Ausgang::weiter) << c.name;
    EXPECT_EQ(search.left_at_us, (1200 + c.pause) * 1000) << c.name;
    // Nothing of the edge is recorded: the decoding stage's first tick sees it again.
    EXPECT_EQ(search.anzeige_after, c.polarity == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(search.line_after, c.polarity == 0) << c.name;
    EXPECT_EQ(c.polarity == 0 ? search.n_after : search.p_after, c.pause) << c.name;
    if (!r.speaker.empty()) {
      EXPECT_FALSE(r.speaker.back().on) << c.name;  // a pause: the tone is off
    }
  }
}

// Only pauses as the polarity names them count, and only when they end.
TEST(SearchGap, NoEndWithoutAnEndedLongPause) {
  struct Case {
    const char* name;
    std::uint8_t polarity;
    std::vector<test::Level> levels;
  } cases[] = {
      {"a long pulse", 0, {up_ms(1500), down_ms(900), up_ms(100), down_ms(1)}},
      {"a pause that goes on", 0, {up_ms(100), down_ms(5000)}},
      {"the wrong polarity", 0, {down_ms(100), up_ms(1900), down_ms(100), up_ms(900), down_ms(1)}},
  };
  for (const Case& c : cases) {
    Search search(c.levels);
    search.polarity = c.polarity;
    search.go();
    EXPECT_FALSE(search.left.has_value()) << c.name;
  }
}

// The tone sounds in exactly the ticks of the pulse state.
TEST(SearchTone, ExactlyForThePulses) {
  for (std::uint8_t polarity : {0, 1}) {
    Search search({pause_ms(polarity, 300), pulse_ms(polarity, 100), pause_ms(polarity, 900),
                   pulse_ms(polarity, 200), pause_ms(polarity, 1)});
    search.polarity = polarity;
    const sim::Result r = search.go();
    const std::vector<sim::SpeakerEvent> expected = {
        {300'000, true}, {400'000, false}, {1'300'000, true}, {1'500'000, false}};
    EXPECT_EQ(r.speaker, expected) << int{polarity};
  }
}

TEST(SearchKeys, EnterGoesOnEscEndsOthersAreIgnored) {
  struct Case {
    const char* name;
    std::vector<sim::ScriptedKey> keys;
    std::optional<Ausgang> left;
    std::int64_t at_ms;
  } cases[] = {
      {"ENTER", {sim::key_at(50, 13)}, Ausgang::weiter, 50},
      {"ESC", {sim::key_at(50, 27)}, Ausgang::ende, 50},
      {"others, then ENTER",
       {sim::key_at(10, 'x'), sim::extended_key_at(20, pc::scan::up), sim::key_at(30, 'M'),
        sim::key_at(60, 13)},
       Ausgang::weiter,
       60},
      {"others only", {sim::key_at(10, ' '), sim::extended_key_at(20, pc::scan::f1)}, {}, 0},
  };
  for (const Case& c : cases) {
    Search search({up_ms(1)});  // a pulse that goes on: the tone sounds
    search.options.keys = c.keys;
    search.options.limit_ms = 200;
    const sim::Result r = search.go();
    EXPECT_EQ(search.left, c.left) << c.name;
    if (!c.left) continue;
    EXPECT_EQ(search.left_at_us, c.at_ms * 1000) << c.name;
    ASSERT_FALSE(r.speaker.empty()) << c.name;
    EXPECT_EQ(r.speaker.back().on, *c.left == Ausgang::weiter) << c.name;  // ESC silences
  }
}

// The centres are stored as the stage begins, before any waiting.
TEST(SearchStart, StoresTheCentres) {
  Search search({down_ms(1)});
  search.options.program = [&search] {
    auslesen();
    test::select_port(1, 0);
    low_m = 35;
    high_m = 225;
    suche();
  };
  search.options.keys = {sim::key_at(0, 27)};
  search.go();
  EXPECT_EQ(test::read_file(search.dir / "SIGZEIT.INI"), test::settings(1, 0, 35, 225));
}

}  // namespace
}  // namespace sigzeit
