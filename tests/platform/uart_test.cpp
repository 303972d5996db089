// The UART register model behind a test backend, reached through the port bus as the program
// reaches it; and the port bus itself.
#include "platform/uart.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/port_bus.h"
#include "platform/test_serial.h"

namespace sigzeit::pc {
namespace {

// The usual first COM port. The model takes eight consecutive ports from here, and the offset from
// this base selects the register.
constexpr std::uint16_t base = 0x3F8;
// Offset 0 has two uses: received data normally, the low divisor byte while bit 7 of the line
// control register (DLAB) is set.
constexpr std::uint16_t rbr = base, lcr = base + 3, mcr_port = base + 4, lsr_port = base + 5,
                        msr_port = base + 6;

// Gives each test a fresh backend, UART and bus. The backend is declared before the UART that is
// built on it, so it exists first and is destroyed last.
class UartTest : public ::testing::Test {
 protected:
  void SetUp() override { bus.claim(base, 8, &uart); }
  // The receiver port's set-up: divisor 384, 8N1, drain, RTS; the final line status.
  std::uint8_t program_port() {
    // DLAB must be on before the divisor is written, or the bytes would go to the data and
    // interrupt enable registers. 384 is 0x0180: 0x80 goes to the base port, 0x01 to the next, and
    // 115200 / 384 gives 300 baud.
    bus.out(lcr, 0x80);
    bus.out16(base, 384);
    // Closes the divisor latch, so that offset 0 is received data again before the drain reads it.
    bus.out(lcr, 0x00);
    bus.out(lcr, 0x03);
    // The limit of 16 ends the drain even when no device answers: the status then reads 0xFF, in
    // which data ready is set for good.
    for (int i = 0; i < 16 && (bus.in(lsr_port)&lsr::data_ready) != 0; ++i) bus.in(rbr);
    bus.out(mcr_port, 0x02);
    return bus.in(lsr_port);
  }
  TestSerial serial;
  Uart uart{serial};
  PortBus bus;
};

// Status 0x60 means both transmitter bits are set and no byte waits, so it also proves that the
// two bytes received beforehand were drained. Only the last line setting counts, as the sequence
// passes through another line control value on its way to 8N1.
TEST_F(UartTest, ProgrammingLeaves300Baud8N1WithRtsAndStatus60) {
  serial.received = {0x41, 0x42};
  EXPECT_EQ(program_port(), 0x60);
  EXPECT_EQ(uart.divisor(), 384);
  ASSERT_FALSE(serial.settings.empty());
  EXPECT_EQ(serial.settings.back(), (LineSettings{300, 8, 'N', 1}));
  EXPECT_TRUE(serial.rts);
  EXPECT_FALSE(serial.dtr);
  EXPECT_TRUE(serial.received.empty());
}

TEST_F(UartTest, DivisorLatchIsReadBackOnlyWithDlab) {
  bus.out(lcr, 0x80);
  bus.out16(base, 0x1234);
  EXPECT_EQ(bus.in(base), 0x34);
  EXPECT_EQ(bus.in(base + 1), 0x12);
  // With DLAB off, offset 1 is interrupt enable, and writing 0x05 there must leave the high
  // divisor byte 0x12 alone.
  bus.out(lcr, 0x03);
  bus.out(base + 1, 0x05);  // IER now
  EXPECT_EQ(bus.in(base + 1), 0x05);
  EXPECT_EQ(uart.divisor(), 0x1234);
}

// Bits 0-1 give the data bits less five, bit 2 a second stop bit, bits 3-5 the parity. For 0x1B
// the low bits 3 make 8 data bits, and bits 3 and 4 together make even parity.
TEST_F(UartTest, LineControlBecomesLineSettings) {
  const struct {
    std::uint8_t lcr;
    LineSettings settings;
  } cases[] = {
      {0x00, {300, 5, 'N', 1}}, {0x03, {300, 8, 'N', 1}}, {0x06, {300, 7, 'N', 2}},
      {0x0B, {300, 8, 'O', 1}}, {0x1B, {300, 8, 'E', 1}}, {0x2B, {300, 8, 'M', 1}},
      {0x3B, {300, 8, 'S', 1}},
  };
  for (const auto& c : cases) {
    TestSerial s;
    Uart u{s};
    u.write(3, 0x80);
    u.write(0, 0x80);
    u.write(1, 0x01);
    u.write(3, c.lcr);
    // Exactly one setting: nothing reaches the backend while the latch is open, only the finished
    // combination of divisor and format.
    ASSERT_EQ(s.settings.size(), 1u) << int(c.lcr);
    EXPECT_EQ(s.settings[0], c.settings) << int(c.lcr);
  }
}

TEST_F(UartTest, SameLineControlTwiceIsPassedOnce) {
  program_port();
  const auto calls = serial.settings.size();
  bus.out(lcr, 0x03);
  bus.out(lcr, 0x43);  // break on: not a line setting
  EXPECT_EQ(serial.settings.size(), calls);
}

TEST_F(UartTest, WaitingByteSetsDataReadyUntilRead) {
  program_port();
  serial.received = {0x55};
  // Reading the status twice shows that it does not consume the byte; only the read of the data
  // register does, after which 0x61 falls back to 0x60.
  EXPECT_EQ(bus.in(lsr_port), 0x61);
  EXPECT_EQ(bus.in(lsr_port), 0x61);
  EXPECT_EQ(bus.in(rbr), 0x55);
  EXPECT_EQ(bus.in(lsr_port), 0x60);
}

TEST_F(UartTest, SilentDeviceReadsAllOnes) {
  serial.answering = false;
  for (std::uint16_t offset = 0; offset < 8; ++offset)
    EXPECT_EQ(bus.in(static_cast<std::uint16_t>(base + offset)), 0xFF) << offset;
  // The set-up must also come to an end on a silent device, and its status must differ from the
  // good one.
  EXPECT_NE(program_port(), 0x60);
}

// The high four bits are the lines now, the low four what changed since the previous read. CTS
// rising reads 0x11 once, then 0x10.
TEST_F(UartTest, ModemStatusDeltasAreSetAndClearedByTheRead) {
  const struct {
    std::uint8_t before, after, expected;
  } cases[] = {
      {0, msr::cts, msr::cts | msr::dcts},
      {msr::cts, 0, msr::dcts},
      {0, msr::dsr | msr::dcd, msr::dsr | msr::dcd | msr::ddsr | msr::ddcd},
      {0, msr::ri, msr::ri},           // RI rising: no delta
      {msr::ri, 0, msr::teri},         // RI falling: trailing edge
      {msr::dsr, msr::dsr, msr::dsr},  // no change
  };
  for (const auto& c : cases) {
    TestSerial s;
    Uart u{s};
    s.lines_up = c.before;
    // Takes the starting lines as the reference and discards their own deltas, so the next read
    // shows just the one change.
    u.read(6);
    s.lines_up = c.after;
    EXPECT_EQ(u.read(6), c.expected) << int(c.before) << "->" << int(c.after);
    EXPECT_EQ(u.read(6), c.after) << "deltas cleared";
  }
}

TEST_F(UartTest, LowNibbleOfTheBackendsLinesIsIgnored) {
  // The low four bits belong to the UART's own deltas; a backend that sets them must not make
  // changes appear.
  serial.lines_up = msr::cts | 0x0F;
  bus.in(msr_port);
  EXPECT_EQ(bus.in(msr_port), msr::cts);
}

// In loopback RTS appears as CTS, DTR as DSR, OUT1 as RI and OUT2 as DCD. The backend holds DSR up
// throughout, so its line would show in the first four results if it were not cut off.
TEST_F(UartTest, LoopbackFeedsControlOutputsToStatusInputs) {
  const struct {
    std::uint8_t mcr, lines;
  } cases[] = {
      {mcr::loop | mcr::rts, msr::cts}, {mcr::loop | mcr::dtr, msr::dsr},
      {mcr::loop | mcr::out1, msr::ri}, {mcr::loop | mcr::out2, msr::dcd},
      {mcr::loop | 0x0F, 0xF0},         {mcr::rts, msr::dsr},  // no loop: the backend's lines
  };
  for (const auto& c : cases) {
    TestSerial s;
    s.lines_up = msr::dsr;
    Uart u{s};
    u.write(4, c.mcr);
    // Clears the deltas, leaving the plain line states for the comparison.
    u.read(6);
    EXPECT_EQ(u.read(6), c.lines) << int(c.mcr);
  }
}

TEST_F(UartTest, LoopbackChangeShowsAsDelta) {
  // Loopback with no outputs on gives all lines low as the reference, so raising RTS afterwards is
  // a real change.
  bus.out(mcr_port, mcr::loop);
  bus.in(msr_port);
  bus.out(mcr_port, mcr::loop | mcr::rts);
  EXPECT_EQ(bus.in(msr_port), msr::cts | msr::dcts);
}

TEST_F(UartTest, ScratchAndInterruptEnableAreStorage) {
  bus.out(base + 7, 0xA5);
  bus.out(base + 1, 0x0F);
  EXPECT_EQ(bus.in(base + 7), 0xA5);
  EXPECT_EQ(bus.in(base + 1), 0x0F);
}

// ---- Port bus -----------------------------------------------------------------------------

struct Recorder : PortDevice {
  // Added to the offset on a read, so the value tells both which device answered and which offset
  // it was given.
  std::uint8_t answer = 0;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  std::uint8_t read(std::uint16_t offset) override {
    return static_cast<std::uint8_t>(answer + offset);
  }
  void write(std::uint16_t offset, std::uint8_t value) override {
    writes.emplace_back(offset, value);
  }
};

TEST(PortBus, UnclaimedPortsReadAllOnesAndIgnoreWrites) {
  PortBus bus;
  Recorder dev;
  dev.answer = 0x10;
  bus.claim(0x2F8, 8, &dev);
  EXPECT_EQ(bus.in(0x3F8), 0xFF);
  EXPECT_EQ(bus.in(0x2F7), 0xFF);
  EXPECT_EQ(bus.in(0x300), 0xFF);
  bus.out(0x300, 1);
  bus.out(0x2F7, 1);
  EXPECT_TRUE(dev.writes.empty());
  // The last port of the claim, offset 7, gives 0x10 + 7; 0x2F7 and 0x300 lie just outside it on
  // either side.
  EXPECT_EQ(bus.in(0x2FF), 0x17);
}

TEST(PortBus, LaterClaimWins) {
  PortBus bus;
  Recorder first, second;
  first.answer = 0x10;
  second.answer = 0x20;
  bus.claim(0x3F8, 8, &first);
  bus.claim(0x3FC, 2, &second);
  EXPECT_EQ(bus.in(0x3F9), 0x11);
  // The later claim overlaps the first and counts offsets from its own start: 0x3FD is offset 1,
  // hence 0x21. The first device would have given 0x15.
  EXPECT_EQ(bus.in(0x3FD), 0x21);
  bus.clear();
  EXPECT_EQ(bus.in(0x3F9), 0xFF);
}

TEST(PortBus, WordWriteSendsLowByteThenHighByteToTheNextPort) {
  PortBus bus;
  Recorder dev;
  bus.claim(0x3F8, 8, &dev);
  bus.out16(0x3F8, 0x0180);
  ASSERT_EQ(dev.writes.size(), 2u);
  EXPECT_EQ(dev.writes[0], (std::pair<std::uint16_t, std::uint8_t>{0, 0x80}));
  EXPECT_EQ(dev.writes[1], (std::pair<std::uint16_t, std::uint8_t>{1, 0x01}));
}

}  // namespace
}  // namespace sigzeit::pc
