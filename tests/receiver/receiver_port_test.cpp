// The receiver port: the UART programmed in its order, the check of the line status, the
// error screen with the move to the next port, and the choice and reading of the line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/program.h"
#include "platform/bios_table.h"
#include "platform/machine.h"
#include "platform/sim/harness.h"
#include "platform/test_serial.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

// A UART stand-in that writes down every access and answers the line status with a given
// value; for the status values the UART model cannot show.
class RecordingPort : public pc::PortDevice {
 public:
  explicit RecordingPort(std::uint8_t lsr) : lsr_(lsr) {}
  std::uint8_t read(std::uint16_t offset) override {
    log.push_back("in " + std::to_string(offset));
    return offset == 5 ? lsr_ : 0;
  }
  void write(std::uint16_t offset, std::uint8_t value) override {
    log.push_back("out " + std::to_string(offset) + "=" + std::to_string(value));
  }
  std::vector<std::string> log;

 private:
  std::uint8_t lsr_;
};

std::string from(const pc::Screen& screen, int column, int row) {
  return screen.row_text(row).substr(static_cast<std::size_t>(column - 1));
}

TEST(UartSetup, ProgramsInOrderAndDrainsWaitingBytes) {
  auto serial = std::make_shared<pc::TestSerial>();
  serial->received = {0x41, 0x42, 0x43};
  sim::Options options;
  options.com[0] = [&](const pc::Timebase&) { return serial; };
  options.program = [] {
    co = 1;
    port_suchen();
    uart_einstellen();
  };
  sim::run(options);
  EXPECT_EQ(adr, 0x3F8);
  EXPECT_EQ(ab, 384);
  EXPECT_EQ(status, 0x60);
  EXPECT_TRUE(serial->received.empty());
  ASSERT_FALSE(serial->settings.empty());
  EXPECT_EQ(serial->settings.back(), (pc::LineSettings{300, 8, 'N', 1}));
  EXPECT_TRUE(serial->rts);
  EXPECT_FALSE(serial->dtr);
}

TEST(UartSetup, RegisterSequence) {
  RecordingPort port(0x60);
  sim::Options options;
  options.program = [&] {
    pc::machine().bios.set_com(2, 0x2F8);
    pc::machine().ports.claim(0x2F8, 8, &port);
    co = 2;
    port_suchen();
    uart_einstellen();
  };
  sim::run(options);
  const std::vector<std::string> expected = {"out 3=128", "out 0=128", "out 1=1", "out 3=0",
                                             "out 3=3",   "in 5",      "out 4=2", "in 5"};
  EXPECT_EQ(port.log, expected);
}

// Each failing status shows the error screen for the port and moves to the next one.
TEST(UartCheck, OnlyStatus60PassesOthersShowTheErrorScreen) {
  struct Case {
    std::uint8_t lsr;
    int co;
    const char* status_text;
    int next;
  } cases[] = {{0x20, 1, "20", 2},
               {0x61, 2, "61", 3},
               {0xFF, 3, "FF", 4},
               {0xFF, 4, "FF", 1},
               {0x7F, 4, "7F", 1}};
  for (const Case& c : cases) {
    RecordingPort port(c.lsr);
    sim::Options options;
    options.keys = {sim::key_at(0, ' ')};
    std::int16_t seen_status = 0;
    options.program = [&] {
      pc::machine().bios.set_com(c.co, pc::com_bases[static_cast<std::size_t>(c.co - 1)]);
      pc::machine().ports.claim(pc::com_bases[static_cast<std::size_t>(c.co - 1)], 8, &port);
      co = static_cast<std::uint8_t>(c.co);
      port_suchen();
      uart_einstellen();
      seen_status = status;
      if (status != 0x60) port_fehler();
    };
    const sim::Result r = sim::run(options);
    const pc::Screen& s = r.screen;
    const std::string name = std::string("status ") + c.status_text;
    EXPECT_EQ(seen_status, c.lsr) << name;
    EXPECT_EQ(co, c.next) << name;
    EXPECT_EQ(from(s, 3, 9).find("Irgend etwas stimmt nicht bei der Initialisierung"), 0U) << name;
    EXPECT_EQ(from(s, 3, 11).find("des COM-Port:" + std::to_string(c.co) +
                                  " -->Status: " + c.status_text + " jetzt!"),
              0U)
        << name;
    EXPECT_EQ(from(s, 3, 13).find("Es wird automatisch auf COM-Port:" + std::to_string(c.next) +
                                  " gestellt!"),
              0U)
        << name;
    EXPECT_EQ(from(s, 3, 16).find("WEITER MIT BELIEBIGER TASTE!"), 0U) << name;
  }
}

TEST(UartCheck, ErrorScreenLayout) {
  auto silent = std::make_shared<pc::TestSerial>();
  silent->answering = false;
  sim::Options options;
  options.com[3] = [&](const pc::Timebase&) { return silent; };
  options.keys = {sim::key_at(0, ' ')};
  options.program = [] {
    co = 4;
    port_suchen();
    uart_einstellen();
    if (status != 0x60) port_fehler();
  };
  const sim::Result r = sim::run(options);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(status, 0xFF);
  EXPECT_TRUE(test::matches_screen(r.screen, "receiver", "error_com4"));
}

// No UART answers on any of the four ports: every key leads to the next port's error screen,
// whatever the key; the move is never saved.
TEST(UartCheck, EndlessCycleWhenNoPortAnswers) {
  test::ScratchDir dir;
  const auto file = test::settings(1, 0);
  test::write_file(dir / "SIGZEIT.INI", file);
  sim::Options options;
  options.dir = dir.path();
  for (auto& com : options.com) {
    com = [](const pc::Timebase&) {
      auto s = std::make_shared<pc::TestSerial>();
      s->answering = false;
      return s;
    };
  }
  options.keys = {sim::key_at(10, ' '), sim::key_at(20, 27), sim::extended_key_at(30, 59),
                  sim::key_at(40, 'a'), sim::key_at(50, 13), sim::key_at(1000, ' ')};
  options.limit_ms = 100;
  std::vector<std::string> screens;  // row 11 of each error screen shown
  options.each_pass = [&] {
    const std::string row = pc::machine().console.snapshot().row_text(11);
    if (screens.empty() || screens.back() != row) screens.push_back(row);
  };
  const sim::Result r = sim::run(options);
  EXPECT_FALSE(r.ended);  // still waiting on the sixth error screen
  ASSERT_EQ(screens.size(), 6U);
  const int ports[] = {1, 2, 3, 4, 1, 2};
  for (std::size_t i = 0; i < screens.size(); ++i) {
    EXPECT_EQ(screens[i].find("  des COM-Port:" + std::to_string(ports[i]) + " -->Status: FF"), 0U)
        << i;
  }
  EXPECT_EQ(test::read_file(dir / "SIGZEIT.INI"), file);
}

TEST(PinChoice, MaskFromLineNumber) {
  struct Case {
    int pi;
    std::uint8_t mask;
  } cases[] = {{0, 0x10}, {1, 0x20}, {2, 0x40}, {3, 0x80}, {4, 0x5A}, {-1, 0x5A}, {-128, 0x5A}};
  for (const Case& c : cases) {
    sim::Options options;
    options.program = [&] {
      pin_byte = 0x5A;
      pi = static_cast<std::int8_t>(c.pi);
      pin_waehlen();
    };
    sim::run(options);
    EXPECT_EQ(pin_byte, c.mask) << c.pi;
  }
}

// The line reads active while its bit is set; change bits and other lines do not count.
TEST(PinRead, SelectedBitOnly) {
  auto serial = std::make_shared<pc::TestSerial>();
  sim::Options options;
  options.com[0] = [&](const pc::Timebase&) { return serial; };
  std::vector<bool> seen;
  options.program = [&] {
    co = 1;
    pi = 2;
    port_suchen();
    uart_einstellen();
    pin_waehlen();
    serial->lines_up = pc::msr::ri;
    seen.push_back(pin_lesen());
    seen.push_back(pin_lesen());
    serial->lines_up = pc::msr::cts | pc::msr::dsr | pc::msr::dcd;  // RI falls: its change bit
    seen.push_back(pin_lesen());
    serial->lines_up = pc::msr::ri;
    seen.push_back(pin_lesen());
    pin_byte = 0;  // no line chosen yet: every read counts as active
    serial->lines_up = 0;
    seen.push_back(pin_lesen());
  };
  sim::run(options);
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false, true, true}));
}

}  // namespace
}  // namespace sigzeit
