// The program's frame: the stages in their order, ESC from each of them, and the closing
// screen every run ends on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/program.h"
#include "platform/machine.h"
#include "platform/sim/harness.h"
#include "support/pulses.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

const std::string blank_row(80, ' ');

// A text that only the page of that stage shows.
const char* const stage_marks[] = {"SIGZEIT-ZEITZEICHEN-ANZEIGEWERKZEUG", "MAN KANN HIER",
                                   "Es sucht jetzt nach", "DIE ANKOMMENDEN IMPULSE"};

void expect_closing_screen(const sim::Result& r, const std::string& name) {
  EXPECT_TRUE(r.ended) << name;
  EXPECT_TRUE(test::matches_screen(r.screen, "control", "closing")) << name;
  EXPECT_TRUE(r.screen.cursor_visible) << name;
  EXPECT_EQ(r.screen.cursor_x, 1) << name;
  EXPECT_EQ(r.screen.cursor_y, 25) << name;
  if (!r.speaker.empty()) {
    EXPECT_FALSE(r.speaker.back().on) << name;
  }
}

TEST(Closing, CreditOnRows12And15InGreyWithTheDateInWhite) {
  test::ScratchDir dir;  // no settings file: straight to the closing screen
  sim::Options options;
  options.dir = dir.path();
  options.keys = {sim::key_at(0, ' ')};
  const sim::Result r = sim::run(options);
  expect_closing_screen(r, "missing file");
  const pc::Screen& s = r.screen;
  for (int y = 1; y <= 25; ++y) {
    if (y == 12 || y == 15) continue;
    EXPECT_EQ(s.row_text(y), blank_row) << "row " << y;
  }
  EXPECT_EQ(s.row_text(12).substr(0, 21), std::string(21, ' '));
  EXPECT_NE(s.at(22, 12).ch, ' ');
  EXPECT_EQ(s.row_text(15).substr(0, 17), std::string(17, ' '));
  EXPECT_NE(s.at(18, 15).ch, ' ');
  // Light grey on black everywhere except the date: white, the last text of row 12.
  int white = 0, last_text = 0;
  for (int x = 1; x <= 80; ++x) {
    if (s.at(x, 12).ch != ' ') last_text = x;
  }
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      const std::uint8_t attr = s.at(x, y).attr;
      if (attr == 0x0F) {
        EXPECT_EQ(y, 12) << x;
        ++white;
      } else {
        EXPECT_EQ(attr, 0x07) << x << "," << y;
      }
    }
  }
  EXPECT_GT(white, 0);
  EXPECT_EQ(s.at(last_text, 12).attr, 0x0F);
  EXPECT_EQ(s.at(last_text + 1, 12).attr, 0x07);
}

TEST(Closing, BadSettingsShowTheMessageThenTheClosingScreen) {
  struct Case {
    const char* name;
    bool file;
    const char* message;
  } cases[] = {{"missing file", false, "nicht vorhanden!!!"},
               {"incomplete file", true, "Es sind nicht alle Daten gespeichert !"}};
  for (const Case& c : cases) {
    test::ScratchDir dir;
    if (c.file) test::write_file(dir / "SIGZEIT.INI", "CO=1\r\n");
    sim::Options options;
    options.dir = dir.path();
    options.com[0] = test::pulse_line({test::up_ms(1)});
    options.keys = {sim::key_at(5, 'x')};
    std::string while_waiting;
    options.each_pass = [&] {
      if (while_waiting.empty()) while_waiting = pc::machine().console.snapshot().text();
    };
    const sim::Result r = sim::run(options);
    expect_closing_screen(r, c.name);
    EXPECT_NE(while_waiting.find(c.message), std::string::npos) << c.name;
    EXPECT_EQ(while_waiting.find(stage_marks[0]), std::string::npos) << c.name;
    EXPECT_TRUE(r.speaker.empty()) << c.name;
    EXPECT_EQ(r.end_ms, 5) << c.name;  // no stage loop ran
  }
}

// The receiver's line stays up, so the tone sounds in stages 1 to 3 when ESC comes.
TEST(Frame, EnterGoesOnAndEscEndsInEveryStage) {
  for (int stage = 1; stage <= 4; ++stage) {
    test::ScratchDir dir;
    test::write_file(dir / "SIGZEIT.INI", test::settings());
    sim::Options options;
    options.dir = dir.path();
    options.com[0] = test::pulse_line({test::up_ms(1)});
    for (int s = 1; s < stage; ++s) options.keys.push_back(sim::key_when(stage_marks[s - 1], 13));
    options.keys.push_back(sim::key_when(stage_marks[stage - 1], 27));
    options.keys.back().at_ms = 100 * stage;
    const sim::Result r = sim::run(options);
    const std::string name = "ESC in stage " + std::to_string(stage);
    expect_closing_screen(r, name);
    ASSERT_FALSE(r.speaker.empty()) << name;
    EXPECT_TRUE(r.speaker.front().on) << name;
    EXPECT_EQ(r.end_ms, 100 * stage) << name;
    if (stage < 4) {  // ESC turned it off
      EXPECT_EQ(r.speaker.back().at_us, 100'000 * stage) << name;
    }
  }
}

}  // namespace
}  // namespace sigzeit
