// The machine file: which backend stands behind each COM port, and the German message for
// every line that cannot be understood. Real devices are never opened: a recording opener
// hands out test backends.
#include "platform/machine_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim_receiver.h"
#include "platform/test_serial.h"
#include "support/test_support.h"

namespace sigzeit::pc {
namespace {

struct StillTime : Timebase {
  void delay_ms(unsigned) override {}
  std::int64_t now_us() const override { return 0; }
  std::int64_t utc_us() const override { return 1'798'761'600'000'000; }
};

class MachineFile : public ::testing::Test {
 protected:
  MachineConfig parse(const std::string& text) {
    return parse_machine_file(text, "sigzeit.conf", time, opener);
  }

  StillTime time;
  std::vector<std::string> opened;
  DeviceOpener opener = [this](const std::string& device) -> std::shared_ptr<SerialBackend> {
    opened.push_back(device);
    return std::make_shared<TestSerial>();
  };
};

bool is_test_serial(const std::shared_ptr<SerialBackend>& b) {
  return dynamic_cast<TestSerial*>(b.get()) != nullptr;
}

// Which ports are present: '-' absent, 'D' a device from the opener, 'S' anything else
// (the simulated receiver).
std::string ports_of(const MachineConfig& c) {
  std::string s;
  for (const auto& b : c.com) s += !b ? '-' : is_test_serial(b) ? 'D' : 'S';
  return s;
}

struct GoodCase {
  std::string text;
  std::string ports;
  std::vector<std::string> opened;
};

TEST_F(MachineFile, GoodLinesFillTheirPorts) {
  const GoodCase cases[] = {
      {"COM1 = /dev/ttyUSB0\n", "D---", {"/dev/ttyUSB0"}},
      {"com2=/dev/serial/by-id/usb-FTDI_A1\n", "-D--", {"/dev/serial/by-id/usb-FTDI_A1"}},
      {"\tCOM4 =   /dev/ttyS1   # the old board\n", "---D", {"/dev/ttyS1"}},
      {"COM3 = sim\n", "--S-", {}},
      {"Com1 = SIM\n", "S---", {}},
      {"COM1 = none\nCOM2 = None\n", "----", {}},
      {"# only comments\n\n   \n#COM1 = /dev/ttyS0\n", "----", {}},
      {"COM1 = /dev/ttyUSB0\r\nCOM2 = sim\r\nCOM3 = none\r\n", "DS--", {"/dev/ttyUSB0"}},
      {"COM2 = /dev/ttyACM0", "-D--", {"/dev/ttyACM0"}},  // no line end at the end
      {"", "----", {}},
  };
  for (const auto& c : cases) {
    opened.clear();
    const auto config = parse(c.text);
    EXPECT_EQ(ports_of(config), c.ports) << c.text;
    EXPECT_EQ(opened, c.opened) << c.text;
    EXPECT_TRUE(config.messages.empty()) << c.text << config.messages.front();
    EXPECT_FALSE(config.ntpshm_unit.has_value()) << c.text;
  }
}

TEST_F(MachineFile, NtpshmUnitIsKept) {
  EXPECT_EQ(parse("NTPSHM = 0\n").ntpshm_unit, 0);
  EXPECT_EQ(parse("ntpshm=255\n").ntpshm_unit, 255);
  EXPECT_EQ(parse("NTPSHM = 2 # second unit\r\n").ntpshm_unit, 2);
}

struct BadCase {
  std::string text;
  std::string message;
};

TEST_F(MachineFile, BadLinesAreReportedAndLeaveThePortAbsent) {
  const BadCase cases[] = {
      {"COMX = sim\n", "sigzeit.conf, Zeile 1: unbekanntes Wort »COMX«"},
      {"COM5 = sim\n", "sigzeit.conf, Zeile 1: unbekanntes Wort »COM5«"},
      {"\n# port\nCOM0 = sim\n", "sigzeit.conf, Zeile 3: unbekanntes Wort »COM0«"},
      {"hallo\n", "sigzeit.conf, Zeile 1: unbekanntes Wort »hallo«"},
      {"COM1 /dev/ttyS0\n", "sigzeit.conf, Zeile 1: nach »COM1« fehlt »=«"},
      {"= sim\n", "sigzeit.conf, Zeile 1: vor »=« fehlt COM1 bis COM4 oder NTPSHM"},
      {"COM1 =\n", "sigzeit.conf, Zeile 1: bei COM1 fehlt die Angabe nach »=«"},
      {"COM1 = # none\n", "sigzeit.conf, Zeile 1: bei COM1 fehlt die Angabe nach »=«"},
      {"COM1 = serial\n", "sigzeit.conf, Zeile 1: unbekanntes Wort »serial«"},
      {"COM1 = ttyUSB0\n", "sigzeit.conf, Zeile 1: unbekanntes Wort »ttyUSB0«"},
      {"COM1 = none /dev/ttyS0\n", "sigzeit.conf, Zeile 1: unbekanntes Wort »/dev/ttyS0«"},
      {"\n\n\nCOM1 = /dev/ttyUSB0 x\n",
       "sigzeit.conf, Zeile 4: »/dev/ttyUSB0 x« ist kein Gerät unter /dev/"},
      {"COM1 = /tmp/ttyUSB0\n", "sigzeit.conf, Zeile 1: »/tmp/ttyUSB0« ist kein Gerät unter /dev/"},
      {"COM1 = /dev/\n", "sigzeit.conf, Zeile 1: »/dev/« ist kein Gerät unter /dev/"},
      {"COM1 = /dev/../etc/passwd\n",
       "sigzeit.conf, Zeile 1: »/dev/../etc/passwd« ist kein Gerät unter /dev/"},
      {"COM1 = /dev/tty S0\n", "sigzeit.conf, Zeile 1: »/dev/tty S0« ist kein Gerät unter /dev/"},
      {"COM2 = replay aufnahme.log\n",
       "sigzeit.conf, Zeile 1: »replay« gibt es in dieser Fassung noch nicht"},
      {"NTPSHM = 256\n", "sigzeit.conf, Zeile 1: »256« ist keine Einheit von 0 bis 255"},
      {"NTPSHM = -1\n", "sigzeit.conf, Zeile 1: »-1« ist keine Einheit von 0 bis 255"},
      {"NTPSHM = 1 2\n", "sigzeit.conf, Zeile 1: »1 2« ist keine Einheit von 0 bis 255"},
      {"NTPSHM = 99999999999999999999\n",
       "sigzeit.conf, Zeile 1: »99999999999999999999« ist keine Einheit von 0 bis 255"},
  };
  for (const auto& c : cases) {
    opened.clear();
    const auto config = parse(c.text);
    EXPECT_EQ(config.messages, std::vector<std::string>{c.message}) << c.text;
    EXPECT_EQ(ports_of(config), "----") << c.text;
    EXPECT_TRUE(opened.empty()) << c.text;
    EXPECT_FALSE(config.ntpshm_unit.has_value()) << c.text;
  }
}

TEST_F(MachineFile, SecondLineForAPortIsRefused) {
  const auto config = parse(
      "COM1 = sim\ncom2 = /dev/ttyUSB0\n# comment\nCOM2 = /dev/ttyUSB1\n"
      "NTPSHM = 1\nCOM1 = none\nNTPSHM = 2\n");
  EXPECT_EQ(config.messages, (std::vector<std::string>{
                                 "sigzeit.conf, Zeile 4: COM2 ist schon in Zeile 2 belegt",
                                 "sigzeit.conf, Zeile 6: COM1 ist schon in Zeile 1 belegt",
                                 "sigzeit.conf, Zeile 7: NTPSHM ist schon in Zeile 5 belegt",
                             }));
  EXPECT_EQ(ports_of(config), "SD--");
  EXPECT_EQ(opened, std::vector<std::string>{"/dev/ttyUSB0"});
  EXPECT_EQ(config.ntpshm_unit, 1);
}

TEST_F(MachineFile, BadLineDoesNotStopTheOthers) {
  const auto config = parse("COM1 = /dev/ttyUSB0\r\nCOMX = sim\r\nCOM3 = sim\r\n");
  EXPECT_EQ(config.messages,
            std::vector<std::string>{"sigzeit.conf, Zeile 2: unbekanntes Wort »COMX«"});
  EXPECT_EQ(ports_of(config), "D-S-");
}

TEST_F(MachineFile, SimulatedReceiverReportsWordsItCannotTake) {
  std::string error;
  EXPECT_EQ(make_sim_receiver({"quatsch"}, time, error), nullptr);
  ASSERT_FALSE(error.empty());
  const auto config = parse("# receiver\nCOM2 = sim quatsch\n");
  EXPECT_EQ(config.messages, std::vector<std::string>{"sigzeit.conf, Zeile 2: " + error});
  EXPECT_NE(config.messages.front().find("»quatsch«"), std::string::npos);
  EXPECT_EQ(ports_of(config), "----");
}

TEST_F(MachineFile, DeviceThatGivesNoBackendStaysAbsent) {
  opener = [this](const std::string& device) -> std::shared_ptr<SerialBackend> {
    opened.push_back(device);
    return nullptr;
  };
  const auto config = parse("COM1 = /dev/ttyUSB7\n");
  EXPECT_EQ(config.messages, std::vector<std::string>{
                                 "sigzeit.conf, Zeile 1: »/dev/ttyUSB7« lässt sich nicht öffnen"});
  EXPECT_EQ(ports_of(config), "----");
}

TEST_F(MachineFile, WithoutAFileCom1IsTheSimulatedReceiver) {
  test::ScratchDir dir;
  const auto config = load_machine_file(dir / "sigzeit.conf", time, opener);
  EXPECT_EQ(ports_of(config), "S---");
  EXPECT_TRUE(config.messages.empty());
  EXPECT_TRUE(opened.empty());
}

TEST_F(MachineFile, FileOnDiskNamesItselfInMessages) {
  test::ScratchDir dir;
  test::write_file(dir / "sigzeit.conf", "COM2 = /dev/ttyUSB0\r\nCOM9 = sim\r\n");
  const auto config = load_machine_file(dir / "sigzeit.conf", time, opener);
  EXPECT_EQ(ports_of(config), "-D--");
  EXPECT_EQ(config.messages,
            std::vector<std::string>{"sigzeit.conf, Zeile 2: unbekanntes Wort »COM9«"});
}

TEST_F(MachineFile, UnreadableFileIsOneMessageAndNoPort) {
  test::ScratchDir dir;
  std::filesystem::create_directory(dir / "sigzeit.conf");
  const auto config = load_machine_file(dir / "sigzeit.conf", time, opener);
  EXPECT_EQ(config.messages, std::vector<std::string>{"sigzeit.conf lässt sich nicht lesen"});
  EXPECT_EQ(ports_of(config), "----");
}

}  // namespace
}  // namespace sigzeit::pc
