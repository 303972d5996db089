// The Linux serial port backend over a fake of its system calls: open flags, termios, control
// lines, line bits, and a device that vanishes and comes back. No real device is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/serial_sys.h"

namespace sigzeit::pc::linux_pc {
namespace {

// What the backend does to the device, and a device whose lines and failures a test sets.
class FakeSerial : public SerialSys {
 public:
  enum class Edges { refused, reported, blocking };

  FakeSerial() {
    // A terminal as a getty or another program may have left it.
    initial.c_cflag = B9600 | CS7 | PARENB | HUPCL | CRTSCTS;
    initial.c_lflag = ICANON | ECHO;
    cfsetispeed(&initial, B9600);
    cfsetospeed(&initial, B9600);
  }

  int open(const std::string& path, int flags) override {
    std::lock_guard lock(m);
    opens.push_back({path, flags});
    if (!present) return -ENOENT;
    return next_fd++;
  }
  int close(int fd) override {
    std::lock_guard lock(m);
    ++closes;
    return 0;
  }
  int dup(int fd) override {
    std::lock_guard lock(m);
    return next_fd++;
  }
  int get_modem(int fd, int* bits) override {
    std::lock_guard lock(m);
    if (!present) return -EIO;
    *bits = modem;
    return 0;
  }
  int set_modem(int fd, int bits) override {
    std::lock_guard lock(m);
    control.push_back({true, bits});
    return present ? 0 : -EIO;
  }
  int clear_modem(int fd, int bits) override {
    std::lock_guard lock(m);
    control.push_back({false, bits});
    return present ? 0 : -EIO;
  }
  int wait_modem_change(int fd, int mask) override {
    switch (edges) {
      case Edges::refused:
        return -EINVAL;
      case Edges::reported:
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return present ? 0 : -EIO;
      case Edges::blocking:
        // Like a driver waiting for an edge that never comes: only a signal ends it.
        if (::poll(nullptr, 0, -1) < 0) return -errno;
        return 0;
    }
    return -EINVAL;
  }
  int get_attr(int fd, termios* t) override {
    std::lock_guard lock(m);
    if (!present) return -EIO;
    *t = attrs.empty() ? initial : attrs.back();
    return 0;
  }
  int set_attr(int fd, const termios& t) override {
    std::lock_guard lock(m);
    if (!present) return -EIO;
    attrs.push_back(t);
    return 0;
  }

  void set_present(bool p) {
    std::lock_guard lock(m);
    present = p;
  }
  void set_lines(int bits) {
    std::lock_guard lock(m);
    modem = bits;
  }
  termios last_attr() {
    std::lock_guard lock(m);
    return attrs.empty() ? initial : attrs.back();
  }
  struct ControlCall {
    bool set;
    int bits;
    bool operator==(const ControlCall&) const = default;
  };
  std::vector<ControlCall> control_calls() {
    std::lock_guard lock(m);
    return control;
  }
  void forget_calls() {
    std::lock_guard lock(m);
    control.clear();
    attrs.clear();
  }

  struct Open {
    std::string path;
    int flags;
  };
  std::mutex m;
  bool present = true;
  int modem = 0;
  Edges edges = Edges::refused;
  int next_fd = 10;
  int closes = 0;
  termios initial{};
  std::vector<Open> opens;
  std::vector<termios> attrs;
  std::vector<ControlCall> control;
};

// Waits up to a generous bound for a condition that a backend thread brings about.
bool eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

constexpr int short_reopen_ms = 20;

TEST(SerialPortOpen, ReadWriteWithoutControllingTerminalNonBlockingCloseOnExec) {
  FakeSerial sys;
  auto port = open_serial_port("/dev/ttyUSB0", sys);
  ASSERT_FALSE(sys.opens.empty());
  EXPECT_EQ(sys.opens[0].path, "/dev/ttyUSB0");
  EXPECT_EQ(sys.opens[0].flags, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_TRUE(port->answers());
}

TEST(SerialPortOpen, MissingDeviceDoesNotAnswer) {
  FakeSerial sys;
  sys.present = false;
  auto port = open_serial_port("/dev/ttyS3", sys);
  EXPECT_FALSE(port->answers());
  EXPECT_EQ(port->lines(), 0);
}

// Opening alone already makes the line raw, local, without flow control and without hang-up
// on close, so that RTS outlives the program.
TEST(SerialPortTermios, OpeningMakesTheLineRawLocalAndKeepsRtsOnClose) {
  FakeSerial sys;
  auto port = open_serial_port("/dev/ttyS0", sys);
  const termios t = sys.last_attr();
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_cflag & HUPCL);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  EXPECT_EQ(cfgetospeed(&t), B9600);  // the speed waits for the program's settings
}

struct TermiosCase {
  LineSettings settings;
  speed_t speed;
  tcflag_t size;
  tcflag_t parity;  // PARENB, PARODD, CMSPAR as they must be
  bool two_stop;
};
void PrintTo(const TermiosCase& c, std::ostream* os) {
  *os << c.settings.baud << " " << c.settings.data_bits << c.settings.parity
      << c.settings.stop_bits;
}

class SerialPortTermiosTable : public ::testing::TestWithParam<TermiosCase> {};

TEST_P(SerialPortTermiosTable, LineSettingsBecomeTermios) {
  const TermiosCase& c = GetParam();
  FakeSerial sys;
  auto port = open_serial_port("/dev/ttyS0", sys);
  port->set_line(c.settings);
  const termios t = sys.last_attr();
  EXPECT_EQ(cfgetospeed(&t), c.speed);
  EXPECT_EQ(cfgetispeed(&t), c.speed);
  EXPECT_EQ(t.c_cflag & CSIZE, c.size);
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_cflag & HUPCL);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialPortTermiosTable,
    ::testing::Values(TermiosCase{{300, 8, 'N', 1}, B300, CS8, 0, false},
                      TermiosCase{{9600, 7, 'E', 2}, B9600, CS7, PARENB, true},
                      TermiosCase{{1200, 5, 'O', 1}, B1200, CS5, PARENB | PARODD, false},
                      TermiosCase{{2400, 6, 'M', 1}, B2400, CS6, PARENB | PARODD | CMSPAR, false},
                      TermiosCase{{115200, 8, 'S', 1}, B115200, CS8, PARENB | CMSPAR, false},
                      // 115200 / 7: no standard rate, the nearest one
                      TermiosCase{{16457, 8, 'N', 1}, B19200, CS8, 0, false},
                      // divisor 0: the speed stays, never B0, which would drop RTS
                      TermiosCase{{0, 8, 'N', 1}, B9600, CS8, 0, false}));

struct ControlCase {
  bool rts, dtr;
  std::vector<FakeSerial::ControlCall> calls;
};

TEST(SerialPortControl, RtsAndDtrAreSetAndClearedAsAsked) {
  const ControlCase cases[] = {
      {true, false, {{true, TIOCM_RTS}, {false, TIOCM_DTR}}},
      {false, true, {{true, TIOCM_DTR}, {false, TIOCM_RTS}}},
      {true, true, {{true, TIOCM_RTS | TIOCM_DTR}}},
      {false, false, {{false, TIOCM_RTS | TIOCM_DTR}}},
  };
  for (const ControlCase& c : cases) {
    FakeSerial sys;
    auto port = open_serial_port("/dev/ttyS0", sys);
    port->set_control(c.rts, c.dtr);
    EXPECT_EQ(sys.control_calls(), c.calls) << "rts " << c.rts << " dtr " << c.dtr;
  }
}

TEST(SerialPortLines, ModemBitsBecomeMsrBits) {
  const struct {
    int tiocm;
    std::uint8_t msr;
  } cases[] = {
      {0, 0},
      {TIOCM_CTS, msr::cts},
      {TIOCM_DSR, msr::dsr},
      {TIOCM_RNG, msr::ri},
      {TIOCM_CAR, msr::dcd},
      {TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR, 0xF0},
      // the outputs are not inputs
      {TIOCM_RTS | TIOCM_DTR | TIOCM_LE, 0},
  };
  for (const auto& c : cases) {
    FakeSerial sys;
    sys.modem = c.tiocm;
    auto port = open_serial_port("/dev/ttyS0", sys);
    EXPECT_EQ(port->lines(), c.msr) << "TIOCM bits " << c.tiocm;
  }
}

// A driver without edge reports (TIOCMIWAIT refused) is polled; one with them is followed too.
TEST(SerialPortLines, ChangesAreFollowedWithAndWithoutEdgeReports) {
  for (const auto edges : {FakeSerial::Edges::refused, FakeSerial::Edges::reported}) {
    FakeSerial sys;
    sys.edges = edges;
    auto port = open_serial_port("/dev/ttyS0", sys);
    EXPECT_EQ(port->lines(), 0);
    sys.set_lines(TIOCM_CAR);
    EXPECT_TRUE(eventually([&] { return port->lines() == msr::dcd; }));
    sys.set_lines(TIOCM_CTS);
    EXPECT_TRUE(eventually([&] { return port->lines() == msr::cts; }));
  }
}

// A wait for an edge that never comes must not keep the backend from closing.
TEST(SerialPortLines, ClosingEndsAWaitForAnEdgeThatNeverComes) {
  FakeSerial sys;
  sys.edges = FakeSerial::Edges::blocking;
  {
    auto port = open_serial_port("/dev/ttyS0", sys);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the wait begin
  }
  SUCCEED();
}

// A USB adapter pulled out and plugged in again.
TEST(SerialPortVanished, StopsAnsweringAndComesBackWithItsSettings) {
  FakeSerial sys;
  sys.modem = TIOCM_DSR;
  auto port = open_serial_port("/dev/ttyUSB0", sys, short_reopen_ms);
  port->set_line({300, 8, 'N', 1});
  port->set_control(true, false);
  ASSERT_TRUE(port->answers());

  sys.set_present(false);
  EXPECT_TRUE(eventually([&] { return !port->answers(); }));
  EXPECT_EQ(port->lines(), 0);
  // Settings given while it is away are kept for its return.
  port->set_line({1200, 7, 'E', 1});

  sys.forget_calls();
  sys.set_present(true);
  EXPECT_TRUE(eventually([&] { return port->answers(); }));
  EXPECT_EQ(port->lines(), msr::dsr);
  const termios t = sys.last_attr();
  EXPECT_EQ(cfgetospeed(&t), B1200);
  EXPECT_EQ(t.c_cflag & CSIZE, CS7);
  EXPECT_FALSE(t.c_cflag & HUPCL);
  const std::vector<FakeSerial::ControlCall> rts_only = {{true, TIOCM_RTS}, {false, TIOCM_DTR}};
  EXPECT_EQ(sys.control_calls(), rts_only);
}

TEST(SerialPortVanished, DeviceMissingAtStartIsOpenedWhenItAppears) {
  FakeSerial sys;
  sys.present = false;
  auto port = open_serial_port("/dev/ttyUSB0", sys, short_reopen_ms);
  port->set_control(true, false);
  EXPECT_FALSE(port->answers());
  sys.set_present(true);
  EXPECT_TRUE(eventually([&] { return port->answers(); }));
  const std::vector<FakeSerial::ControlCall> rts_only = {{true, TIOCM_RTS}, {false, TIOCM_DTR}};
  EXPECT_EQ(sys.control_calls(), rts_only);
}

}  // namespace
}  // namespace sigzeit::pc::linux_pc
