// The selection page: its text for a present and a missing port, the tone that follows the
// line, the arrow keys that store port and line, and which keys redraw how much.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/program.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/sim/harness.h"
#include "platform/test_serial.h"
#include "support/pulses.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

using test::down_ms;
using test::up_ms;

struct Pc {
  test::ScratchDir dir;
  sim::Options options;
  std::shared_ptr<test::PulseLine> line[4];

  // Receivers on the ports listed (1-4), line down; the settings file for co and pi.
  Pc(int co_number, int pi_number, std::vector<int> ports = {1, 2, 3, 4},
     std::vector<test::Level> levels = {down_ms(1)}) {
    test::write_file(dir / "SIGZEIT.INI", test::settings(co_number, pi_number));
    options.dir = dir.path();
    options.limit_ms = 300;
    for (int n : ports) {
      options.com[static_cast<std::size_t>(n - 1)] =
          test::pulse_line(levels, pc::msr::cts, &line[n - 1]);
    }
  }
  sim::Result go() { return sim::run(options); }
  std::vector<std::uint8_t> file() const { return test::read_file(dir / "SIGZEIT.INI"); }
};

TEST(SelectionPage, PresentPort) {
  Pc run(1, 0);
  const sim::Result r = run.go();
  EXPECT_TRUE(test::matches_screen(r.screen, "stages", "selection_com1_cts"));
  EXPECT_FALSE(r.screen.cursor_visible);
}

TEST(SelectionPage, MissingPort) {
  Pc run(2, 1, {1});
  const sim::Result r = run.go();
  EXPECT_TRUE(test::matches_screen(r.screen, "stages", "selection_com2_missing"));
}

TEST(SelectionPage, LineAndPinByLineNumber) {
  struct Case {
    int pi;
    const char* row5;
    std::uint8_t mask;
  } cases[] = {
      {0, "  DCF77-SIGNAL-SUCHE AM COM-PORT 3 MIT DEM ANSCHLUSS CTS (Stift 8 am Port)", 0x10},
      {1, "  DCF77-SIGNAL-SUCHE AM COM-PORT 3 MIT DEM ANSCHLUSS DSR (Stift 6 am Port)", 0x20},
      {2, "  DCF77-SIGNAL-SUCHE AM COM-PORT 3 MIT DEM ANSCHLUSS RI  (Stift 9 am Port)", 0x40},
      {3, "  DCF77-SIGNAL-SUCHE AM COM-PORT 3 MIT DEM ANSCHLUSS DCD (Stift 1 am Port)", 0x80},
      {7, "  DCF77-SIGNAL-SUCHE AM COM-PORT 3 MIT DEM ANSCHLUSS", 0x00},  // a damaged file
  };
  for (const Case& c : cases) {
    Pc run(3, c.pi);
    const sim::Result r = run.go();
    std::string row = r.screen.row_text(5);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, c.row5) << c.pi;
    EXPECT_EQ(pin_byte, c.mask) << c.pi;
  }
}

// A port number outside 1-4 from a damaged file counts as a missing port.
TEST(SelectionPage, PortNumberOutsideTheTable) {
  for (int digit : {0, 5, 9}) {
    Pc run(digit, 0);
    const sim::Result r = run.go();
    EXPECT_EQ(r.screen.row_text(6).find("  Der COM-Port " + std::to_string(digit) +
                                        "  existiert nicht bei Ihrem PC !!!"),
              0U)
        << digit;
    EXPECT_EQ(adr, 0) << digit;
  }
}

TEST(SelectionTone, FollowsTheLine) {
  Pc run(1, 0, {1},
         {down_ms(10), up_ms(100), down_ms(50), up_ms(1), down_ms(20), up_ms(30), down_ms(1)});
  const sim::Result r = run.go();
  const std::vector<sim::SpeakerEvent> expected = {{10'000, true},  {110'000, false},
                                                   {160'000, true}, {161'000, false},
                                                   {181'000, true}, {211'000, false}};
  EXPECT_EQ(r.speaker, expected);
}

// Arrow keys store port and line at once, within their limits, and rebuild the page from the
// port look-up, programming the UART again even when nothing changed.
TEST(SelectionArrows, StoreWithinLimitsAndProgramAgain) {
  struct Case {
    int co, pi;
    std::uint8_t scan;
    int new_co, new_pi;
  } cases[] = {
      {4, 1, pc::scan::up, 4, 1},    {3, 1, pc::scan::up, 4, 1},    {1, 1, pc::scan::down, 1, 1},
      {2, 1, pc::scan::down, 1, 1},  {2, 0, pc::scan::left, 2, 0},  {2, 2, pc::scan::left, 2, 1},
      {2, 3, pc::scan::right, 2, 3}, {2, 1, pc::scan::right, 2, 2},
  };
  for (const Case& c : cases) {
    Pc run(c.co, c.pi);
    run.options.keys = {sim::extended_key_at(50, c.scan)};
    const auto before = run.file();
    const sim::Result r = run.go();
    const std::string name =
        std::to_string(c.co) + "/" + std::to_string(c.pi) + " scan " + std::to_string(c.scan);
    auto expected = before;
    expected[3] = static_cast<std::uint8_t>('0' + c.new_co);
    expected[9] = static_cast<std::uint8_t>('0' + c.new_pi);
    EXPECT_EQ(run.file(), expected) << name;
    EXPECT_EQ(co, c.new_co) << name;
    EXPECT_EQ(pi, c.new_pi) << name;
    const int programmed = c.new_co == c.co ? 2 : 1;
    EXPECT_EQ(run.line[c.new_co - 1]->control_writes, programmed) << name;
    EXPECT_NE(r.screen.row_text(5).find("COM-PORT " + std::to_string(c.new_co)), std::string::npos)
        << name;
  }
}

TEST(SelectionArrows, UpToAMissingPort) {
  Pc run(3, 0, {1, 2, 3});
  run.options.keys = {sim::extended_key_at(50, pc::scan::up)};
  const sim::Result r = run.go();
  EXPECT_EQ(run.file(), test::settings(4, 0));
  EXPECT_EQ(r.screen.row_text(6).find("  Der COM-Port 4  existiert nicht bei Ihrem PC !!!"), 0U);
  EXPECT_EQ(r.screen.text().find("Stift 8"), std::string::npos);
}

// A function key is read and dropped: the page, the file, the UART and the tone go on as if
// nothing had been pressed.
TEST(SelectionKeys, ExtendedKeyOtherThanAnArrowChangesNothing) {
  const std::vector<test::Level> pulses = {down_ms(40), up_ms(100), down_ms(60), up_ms(200),
                                           down_ms(1)};
  Pc quiet(1, 0, {1}, pulses);
  const sim::Result without_key = quiet.go();
  Pc pressed(1, 0, {1}, pulses);
  pressed.options.keys = {sim::extended_key_at(100, pc::scan::f1),
                          sim::extended_key_at(150, pc::scan::del)};
  const sim::Result with_key = pressed.go();
  EXPECT_EQ(with_key.speaker, without_key.speaker);
  EXPECT_EQ(with_key.screen.text(), without_key.screen.text());
  EXPECT_EQ(pressed.file(), test::settings(1, 0));
  EXPECT_EQ(pressed.line[0]->control_writes, 1);
}

// After an error screen the page is rebuilt from the port look-up: the banner rows stay as the
// error screen left them until an ordinary key rebuilds the whole page.
TEST(SelectionKeys, LetterRedrawsFromTheBanner) {
  Pc run(1, 0, {2});
  run.options.com[0] = [](const pc::Timebase&) {
    auto silent = std::make_shared<pc::TestSerial>();
    silent->answering = false;
    return silent;
  };
  run.options.keys = {sim::key_at(10, ' '), sim::key_at(20, 'x')};
  pc::Screen after_error, after_letter;
  int writes_after_error = 0;
  run.options.each_pass = [&] {
    const std::int64_t now = pc::machine().time.now_us();
    if (now == 15'000) {
      after_error = pc::machine().console.snapshot();
      writes_after_error = run.line[1]->control_writes;
    }
    if (now == 25'000) after_letter = pc::machine().console.snapshot();
  };
  const sim::Result r = run.go();
  for (int y = 1; y <= 3; ++y) {
    EXPECT_EQ(after_error.row_text(y), std::string(80, ' ')) << y;
    EXPECT_EQ(after_error.at(1, y).attr, 0x70) << y;  // black on light grey
  }
  EXPECT_NE(after_error.text().find("COM-PORT 2"), std::string::npos);
  EXPECT_NE(after_letter.row_text(2).find("SIGZEIT-ZEITZEICHEN-ANZEIGEWERKZEUG"),
            std::string::npos);
  EXPECT_EQ(after_letter.at(1, 1).attr, 0x4F);  // white on red
  EXPECT_EQ(writes_after_error, 1);
  EXPECT_EQ(run.line[1]->control_writes, 2);    // the letter programmed the UART again
  EXPECT_EQ(run.file(), test::settings(1, 0));  // the move to COM2 is not saved
  EXPECT_TRUE(test::matches_screen(r.screen, "stages", "selection_com2_cts"));
}

}  // namespace
}  // namespace sigzeit
