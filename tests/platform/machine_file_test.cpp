// The machine file: which backend stands behind each COM port, and the German message for
// every line that cannot be understood. Real devices are never opened: a recording opener
// hands out test backends.
#include "platform/machine_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/replay.h"
#include "platform/sim_receiver.h"
#include "platform/test_serial.h"
#include "support/test_support.h"

namespace sigzeit::pc {
namespace {

// A clock that moves only when a test sets now or calls delay_ms, so a replay can be sampled at an
// exact microsecond without real waiting.
struct StillTime : Timebase {
  // Returns at once and moves the clock instead. The widening to 64 bits comes before the
  // multiplication, so a long delay cannot wrap in unsigned arithmetic.
  void delay_ms(unsigned ms) override { now += std::int64_t{ms} * 1000; }
  std::int64_t now_us() const override { return now; }
  // A constant offset to now_us, so both clocks advance by the same amount.
  std::int64_t utc_us() const override { return 1'798'761'600'000'000 + now; }
  std::int64_t now = 0;  // moved only by the replay tests
};

// GoogleTest builds a new fixture for each TEST_F, so a test starts with the clock at 0 and an
// empty opened list. The cases in a loop share one fixture, so a loop resets whatever would leak
// from one case into the next.
class MachineFile : public ::testing::Test {
 protected:
  // Parses text from memory under the name that the messages must begin with. No directory is
  // given, so tests of file names relative to the machine file call parse_machine_file or
  // load_machine_file themselves.
  MachineConfig parse(const std::string& text) {
    return parse_machine_file(text, "sigzeit.conf", time, opener);
  }

  StillTime time;
  // Device paths in the order in which the parser asked for them. An empty list proves that no
  // device was requested, which the state of the ports alone cannot show.
  std::vector<std::string> opened;
  // A member rather than a fixed function, so that a test can put a failing opener in its place
  // before it parses. The TestSerial it returns is what ports_of recognises as 'D'.
  DeviceOpener opener = [this](const std::string& device) -> std::shared_ptr<SerialBackend> {
    opened.push_back(device);
    return std::make_shared<TestSerial>();
  };
};

// A null backend gives false here, because dynamic_cast of a null pointer is null.
bool is_test_serial(const std::shared_ptr<SerialBackend>& b) {
  return dynamic_cast<TestSerial*>(b.get()) != nullptr;
}

// Which ports are present: '-' absent, 'D' a device from the opener, 'S' anything else
// (the simulated receiver).
std::string ports_of(const MachineConfig& c) {
  std::string s;
  // One character per port with COM1 first: "D-S-" means a device on COM1 and another backend on
  // COM3. A replay counts as 'S', and so does a device behind a recorder, since the TestSerial is
  // then no longer the outermost object.
  for (const auto& b : c.com) s += !b ? '-' : is_test_serial(b) ? 'D' : 'S';
  return s;
}

struct GoodCase {
  std::string text;
  std::string ports;
  std::vector<std::string> opened;
};

TEST_F(MachineFile, GoodLinesFillTheirPorts) {
  // Keys and the words sim and none are taken in any case, blanks and tabs around them are
  // ignored, and '#' starts a comment even after a value. An empty text leaves all ports absent
  // without a message, unlike a missing file, which gives COM1 the simulated receiver.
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
    // The opener appends, so without this the paths of earlier cases would still be in the list.
    opened.clear();
    const auto config = parse(c.text);
    EXPECT_EQ(ports_of(config), c.ports) << c.text;
    EXPECT_EQ(opened, c.opened) << c.text;
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(config.messages.empty()) << c.text << config.messages.front();
    // The optional keeps "no NTPSHM line" apart from unit 0, which is a valid unit.
    EXPECT_FALSE(config.ntpshm_unit.has_value()) << c.text;
  }
}

// An empty optional never equals a number, so each comparison also proves that the unit was set. 0
// and 255 are the two ends of the accepted range.
TEST_F(MachineFile, NtpshmUnitIsKept) {
  EXPECT_EQ(parse("NTPSHM = 0\n").ntpshm_unit, 0);
  EXPECT_EQ(parse("ntpshm=255\n").ntpshm_unit, 255);
  EXPECT_EQ(parse("NTPSHM = 2 # second unit\r\n").ntpshm_unit, 2);
}

struct NtpshmCase {
  std::string text;
  int unit;
  std::uint8_t line;
  bool invert;
};

TEST_F(MachineFile, NtpshmTakesItsLineAndPolarity) {
  // The first case fixes the defaults, CTS and not inverted. The others show that line= and invert
  // may come in either order and in any case.
  const NtpshmCase cases[] = {
      {"NTPSHM = 0\n", 0, msr::cts, false},
      {"NTPSHM = 1 line=DCD\n", 1, msr::dcd, false},
      {"NTPSHM = 2 invert line=dsr\n", 2, msr::dsr, true},
      {"NTPSHM = 3 LINE=RI INVERT\n", 3, msr::ri, true},
  };
  for (const auto& c : cases) {
    const auto config = parse(c.text);
    EXPECT_TRUE(config.messages.empty()) << c.text;
    EXPECT_EQ(config.ntpshm_unit, c.unit) << c.text;
    EXPECT_EQ(config.ntpshm_line, c.line) << c.text;
    EXPECT_EQ(config.ntpshm_invert, c.invert) << c.text;
  }
}

struct BadCase {
  std::string text;
  std::string message;
};

TEST_F(MachineFile, BadLinesAreReportedAndLeaveThePortAbsent) {
  // Words after a device are checked before the device is opened: "/dev/tty S0" complains about
  // »S0« and the opener is not called. The message about a unit quotes the whole value, so "1 2"
  // appears as »1 2«.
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
      {"\n\n\nCOM1 = /dev/ttyUSB0 x\n", "sigzeit.conf, Zeile 4: unbekanntes Wort »x«"},
      {"COM1 = /dev/ttyUSB0 line=RTS\n", "sigzeit.conf, Zeile 1: ungültiger Wert in »line=RTS«"},
      {"COM1 = /dev/ttyUSB0 invert\n", "sigzeit.conf, Zeile 1: unbekanntes Wort »invert«"},
      {"COM1 = /tmp/ttyUSB0\n", "sigzeit.conf, Zeile 1: »/tmp/ttyUSB0« ist kein Gerät unter /dev/"},
      {"COM1 = /dev/\n", "sigzeit.conf, Zeile 1: »/dev/« ist kein Gerät unter /dev/"},
      {"COM1 = /dev/../etc/passwd\n",
       "sigzeit.conf, Zeile 1: »/dev/../etc/passwd« ist kein Gerät unter /dev/"},
      {"COM1 = /dev/tty S0\n", "sigzeit.conf, Zeile 1: unbekanntes Wort »S0«"},
      {"COM1 = /dev/../x line=CTS\n",
       "sigzeit.conf, Zeile 1: »/dev/../x line=CTS« ist kein Gerät unter /dev/"},
      {"COM2 = replay /nonexistent/aufnahme.log\n",
       "sigzeit.conf, Zeile 1: »/nonexistent/aufnahme.log« lässt sich nicht lesen"},
      {"COM2 = replay\n", "sigzeit.conf, Zeile 1: bei »replay« fehlt die Datei"},
      {"COM2 = Replay line=CTS\n", "sigzeit.conf, Zeile 1: bei »Replay« fehlt die Datei"},
      {"COM1 = none record=/tmp/x.txt\n",
       "sigzeit.conf, Zeile 1: ohne Empfänger gibt es nichts aufzuzeichnen"},
      {"COM1 = sim record=\n", "sigzeit.conf, Zeile 1: ungültiger Wert in »record=«"},
      {"COM1 = /dev/ttyS0 record=/nonexistent/a.txt\n",
       "sigzeit.conf, Zeile 1: »/nonexistent/a.txt« lässt sich nicht zum Schreiben öffnen"},
      {"NTPSHM = 1 line=XYZ\n", "sigzeit.conf, Zeile 1: ungültiger Wert in »line=XYZ« für NTPSHM"},
      {"NTPSHM = 1 line\n", "sigzeit.conf, Zeile 1: unbekanntes Wort »line«"},
      {"NTPSHM = 1 fast\n", "sigzeit.conf, Zeile 1: unbekanntes Wort »fast«"},
      {"NTPSHM = invert\n", "sigzeit.conf, Zeile 1: »invert« ist keine Einheit von 0 bis 255"},
      {"NTPSHM = 256\n", "sigzeit.conf, Zeile 1: »256« ist keine Einheit von 0 bis 255"},
      {"NTPSHM = -1\n", "sigzeit.conf, Zeile 1: »-1« ist keine Einheit von 0 bis 255"},
      {"NTPSHM = 1 2\n", "sigzeit.conf, Zeile 1: »1 2« ist keine Einheit von 0 bis 255"},
      {"NTPSHM = 99999999999999999999\n",
       "sigzeit.conf, Zeile 1: »99999999999999999999« ist keine Einheit von 0 bis 255"},
  };
  for (const auto& c : cases) {
    opened.clear();
    const auto config = parse(c.text);
    // Comparing the whole list checks the number of messages as well as the wording.
    EXPECT_EQ(config.messages, std::vector<std::string>{c.message}) << c.text;
    EXPECT_EQ(ports_of(config), "----") << c.text;
    // A recording file that cannot be created may be noticed after the device has been requested,
    // so only this check is left out for that case. The port must still end up absent.
    if (c.text.find("record=/nonexistent") == std::string::npos) {
      EXPECT_TRUE(opened.empty()) << c.text;
    }
    EXPECT_FALSE(config.ntpshm_unit.has_value()) << c.text;
  }
}

// The first line for a port or for NTPSHM wins, and the message names the line that holds it. Even
// "COM1 = none" is refused and does not take the simulated receiver away again.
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
  // The receiver is called directly first to learn its own error text. The parser must then put
  // only the file name and line number in front of it, so this test does not depend on the full
  // wording.
  EXPECT_EQ(make_sim_receiver({"quatsch"}, time, error), nullptr);
  // With an empty error the comparison below would accept a message that gives no reason.
  ASSERT_FALSE(error.empty());
  const auto config = parse("# receiver\nCOM2 = sim quatsch\n");
  EXPECT_EQ(config.messages, std::vector<std::string>{"sigzeit.conf, Zeile 2: " + error});
  EXPECT_NE(config.messages.front().find("»quatsch«"), std::string::npos);
  EXPECT_EQ(ports_of(config), "----");
}

TEST_F(MachineFile, DeviceThatGivesNoBackendStaysAbsent) {
  // Replaces the fixture's opener before parsing. It still records the path but returns null,
  // which the parser has to turn into a message of its own.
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
  // Nothing was written to this path. Only here does the default apply; a file that exists but is
  // empty leaves COM1 absent.
  const auto config = load_machine_file(dir / "sigzeit.conf", time, opener);
  EXPECT_EQ(ports_of(config), "S---");
  EXPECT_TRUE(config.messages.empty());
  EXPECT_TRUE(opened.empty());
}

TEST_F(MachineFile, FileOnDiskNamesItselfInMessages) {
  test::ScratchDir dir;
  // The messages must carry the bare file name, not the scratch directory in front of it.
  test::write_file(dir / "sigzeit.conf", "COM2 = /dev/ttyUSB0\r\nCOM9 = sim\r\n");
  const auto config = load_machine_file(dir / "sigzeit.conf", time, opener);
  EXPECT_EQ(ports_of(config), "-D--");
  EXPECT_EQ(config.messages,
            std::vector<std::string>{"sigzeit.conf, Zeile 2: unbekanntes Wort »COM9«"});
}

TEST_F(MachineFile, UnreadableFileIsOneMessageAndNoPort) {
  test::ScratchDir dir;
  // A directory under the file's name exists but cannot be read as a file, even by root, for whom
  // removed read permission would not be enough. The result must not fall back to the simulated
  // receiver as it does for a missing file.
  std::filesystem::create_directory(dir / "sigzeit.conf");
  const auto config = load_machine_file(dir / "sigzeit.conf", time, opener);
  EXPECT_EQ(config.messages, std::vector<std::string>{"sigzeit.conf lässt sich nicht lesen"});
  EXPECT_EQ(ports_of(config), "----");
}

// A trace "aufnahme.txt" in dir: the line high from 100 ms to 300 ms, then low.
void write_trace(const test::ScratchDir& dir) {
  // The trace counts in milliseconds and the clock in microseconds, so time.now = 200'000 lies in
  // the middle of the pulse.
  test::write_file(dir / "aufnahme.txt", "0.000 0\n100.000 1\n300.000 0\n400 end\n");
}

struct ReplayCase {
  std::string text;
  std::uint8_t during_pulse;  // lines at 200 ms
  std::uint8_t after;         // lines at 1 s
};

TEST_F(MachineFile, ReplayPlaysAFileBesideTheMachineFile) {
  // With invert the bits swap: the line is 0 during the pulse and DSR is set once the trace is low
  // again. At 1 s the trace has passed its end at 400 ms and keeps its last level.
  const ReplayCase cases[] = {
      {"COM2 = replay aufnahme.txt\n", msr::cts, 0},
      {"COM2 = REPLAY aufnahme.txt line=dcd\n", msr::dcd, 0},
      {"COM2 = replay aufnahme.txt invert line=DSR\n", 0, msr::dsr},
      {"COM2 = replay ./aufnahme.txt LINE=RI\n", msr::ri, 0},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    write_trace(dir);
    test::write_file(dir / "sigzeit.conf", c.text);
    // A replay counts from the moment it is made. Without the reset, the second case would start
    // at 1'000'000 and then be asked for a time before its start.
    time.now = 0;
    const auto config = load_machine_file(dir / "sigzeit.conf", time, opener);
    ASSERT_TRUE(config.messages.empty()) << c.text << config.messages.front();
    // Fatal on purpose, since the next line dereferences the backend of COM2.
    ASSERT_EQ(ports_of(config), "-S--") << c.text;
    auto& replay = *config.com[1];
    time.now = 200'000;
    EXPECT_EQ(replay.lines(), c.during_pulse) << c.text;
    time.now = 1'000'000;
    EXPECT_EQ(replay.lines(), c.after) << c.text;
  }
}

TEST_F(MachineFile, ReplayOfASigrokCaptureTakesItsChannel) {
  if (!test::have_captures()) GTEST_SKIP() << "no captures in " << test::captures_dir();
  const std::string file = std::string(SIGZEIT_CAPTURES) + "/dcf77_20s.sr";
  // One capture stands behind two ports, once by channel name and once by number, so both ways of
  // choosing are compared at the same instant.
  auto config =
      parse("COM1 = replay " + file + " channel=DATA\nCOM2 = replay " + file + " channel=1\n");
  ASSERT_TRUE(config.messages.empty()) << config.messages.front();
  time.now = 50'000;  // in the first pulse of DATA; PON stays low
  EXPECT_EQ(config.com[0]->lines(), msr::cts);
  EXPECT_EQ(config.com[1]->lines(), 0);

  // The new result replaces the old one, so COM1 and COM2 are absent again along with the refused
  // COM3.
  config = parse("COM3 = replay " + file + " channel=TAKT\n");
  EXPECT_EQ(config.messages,
            std::vector<std::string>{"sigzeit.conf, Zeile 1: Kanal »TAKT« gibt es in »" + file +
                                     "« nicht"});
  EXPECT_EQ(ports_of(config), "----");
}

TEST_F(MachineFile, BadReplayLinesAreReported) {
  test::ScratchDir dir;
  write_trace(dir);
  test::write_file(dir / "kaputt.txt", "0 1\n# gap\n5 1\n6 hoch\n");
  test::write_file(dir / "kaputt.sr", "kein zip");
  // Errors from reading a file name it with its directory, while an option that does not fit the
  // file quotes the name as written in the machine file.
  const std::string base = dir.path().string() + "/";
  const BadCase cases[] = {
      {"COM1 = replay aufnahme.txt channel=DATA\n",
       "sigzeit.conf, Zeile 1: »aufnahme.txt« hat keine Kanäle; »channel=« passt nicht"},
      {"COM1 = replay aufnahme.txt tempo=2\n",
       "sigzeit.conf, Zeile 1: unbekannte Option »tempo=2« für replay"},
      {"COM1 = replay aufnahme.txt line=TXD\n",
       "sigzeit.conf, Zeile 1: ungültiger Wert in »line=TXD« für replay"},
      {"COM1 = replay aufnahme.txt channel=\n",
       "sigzeit.conf, Zeile 1: ungültiger Wert in »channel=« für replay"},
      {"\nCOM1 = replay kaputt.txt\n", "sigzeit.conf, Zeile 2: »" + base +
                                           "kaputt.txt«, Zeile 4: »6 hoch« ist nicht »Zeit in ms« "
                                           "und Pegel »0«, »1« oder »end«"},
      {"COM1 = replay kaputt.sr\n",
       "sigzeit.conf, Zeile 1: »" + base + "kaputt.sr« ist keine sigrok-Datei (kein zip-Archiv)"},
      {"COM1 = replay fehlt.sr\n",
       "sigzeit.conf, Zeile 1: »" + base + "fehlt.sr« lässt sich nicht lesen"},
  };
  for (const auto& c : cases) {
    const auto config = parse_machine_file(c.text, "sigzeit.conf", time, opener, dir.path());
    EXPECT_EQ(config.messages, std::vector<std::string>{c.message}) << c.text;
    EXPECT_EQ(ports_of(config), "----") << c.text;
  }
}

TEST_F(MachineFile, RecordWritesTheLineOfAnyBackend) {
  test::ScratchDir dir;
  write_trace(dir);
  // The first two recordings are named relative to the given directory and the third by its full
  // path, and each kind of backend uses a different line.
  const auto config = parse_machine_file(
      "COM1 = sim line=DSR record=sim.txt\n"
      "COM2 = /dev/ttyUSB0 line=dcd record=geraet.txt\n"
      "COM3 = replay aufnahme.txt line=RI record=" +
          (dir / "wieder.txt").string() + "\n",
      "sigzeit.conf", time, opener, dir.path());
  ASSERT_TRUE(config.messages.empty()) << config.messages.front();
  EXPECT_EQ(opened, std::vector<std::string>{"/dev/ttyUSB0"});
  // COM2 shows 'S' although its device was opened, because the recorder now stands in front of the
  // TestSerial.
  EXPECT_EQ(ports_of(config), "SSS-");
  for (const char* name : {"sim.txt", "geraet.txt", "wieder.txt"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
}

TEST_F(MachineFile, RecordedReplayReadsBackAsTheSameLine) {
  test::ScratchDir dir;
  write_trace(dir);
  {
    // The inner block ends the life of the config, and with it the recorder, before the file is
    // read. The final "end" line is written only then.
    const auto config = parse_machine_file("COM3 = replay aufnahme.txt line=RI record=wieder.txt\n",
                                           "sigzeit.conf", time, opener, dir.path());
    ASSERT_TRUE(config.messages.empty()) << config.messages.front();
    // The fixture's clock is the loop variable. Steps of 1 ms land exactly on both changes, and at
    // 300'000 the line is already low, so the interval is half open.
    for (time.now = 0; time.now <= 500'000; time.now += 1000) {
      EXPECT_EQ(config.com[2]->lines(), time.now >= 100'000 && time.now < 300'000 ? msr::ri : 0);
    }
  }
  const auto b = test::read_file(dir / "wieder.txt");
  // The end is 501 ms and not the trace's own 400: after the last sample at 500'000 the loop adds
  // another 1000 before the recorder closes. Levels are written as 0 and 1, whichever line carried
  // them.
  EXPECT_EQ(std::string(b.begin(), b.end()), "0.000 0\n100.000 1\n300.000 0\n501.000 end\n");
}

}  // namespace
}  // namespace sigzeit::pc
