// The UART register model: divisor latch, line control turned into line settings, modem
// control to the backend, line status and modem status with delta bits. Depends only on the
// serial backend interface.
#include "uart.h"

namespace sigzeit::pc {

namespace {
constexpr std::uint8_t dlab = 0x80;
constexpr std::uint8_t idle_iir = 0x01;  // no interrupt pending
}  // namespace

std::uint8_t Uart::read(std::uint16_t offset) {
  if (!backend_.answers()) return 0xFF;
  const bool latch = (lcr_ & dlab) != 0;
  switch (offset & 7) {
    case 0: {
      if (latch) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      if (pending_ < 0) pending_ = backend_.receive();
      const int byte = pending_;
      pending_ = -1;
      return byte < 0 ? 0 : static_cast<std::uint8_t>(byte);
    }
    case 1:
      return latch ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case 2:
      return idle_iir;
    case 3:
      return lcr_;
    case 4:
      return mcr_;
    case 5:
      if (pending_ < 0) pending_ = backend_.receive();
      return lsr::thr_empty | lsr::tx_empty | (pending_ >= 0 ? lsr::data_ready : 0);
    case 6: {
      sample_lines();
      const std::uint8_t value = last_lines_ | deltas_;
      deltas_ = 0;
      if (observer_ != nullptr && (mcr_ & mcr::loop) == 0)
        observer_->on_msr_read(*this, last_lines_);
      return value;
    }
    default:
      return scr_;
  }
}

void Uart::write(std::uint16_t offset, std::uint8_t value) {
  const bool latch = (lcr_ & dlab) != 0;
  switch (offset & 7) {
    case 0:
      // The transmitter is not modelled: a byte written to THR is dropped.
      if (latch) divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      break;
    case 1:
      if (latch)
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
      else
        ier_ = value;
      break;
    case 3:
      lcr_ = value;
      if ((value & dlab) == 0) apply_line_settings();
      break;
    case 4:
      mcr_ = value & 0x1F;
      backend_.set_control((mcr_ & mcr::rts) != 0, (mcr_ & mcr::dtr) != 0);
      // In loopback the outputs are the inputs: a change shows up in the delta bits.
      sample_lines();
      break;
    case 7:
      scr_ = value;
      break;
    default:  // FCR, LSR and MSR take nothing
      break;
  }
}

void Uart::apply_line_settings() {
  LineSettings s;
  s.baud = divisor_ == 0 ? 0 : 115200u / divisor_;
  s.data_bits = 5 + (lcr_ & 0x03);
  s.stop_bits = (lcr_ & 0x04) != 0 ? 2 : 1;
  const bool enabled = (lcr_ & 0x08) != 0, even = (lcr_ & 0x10) != 0, stick = (lcr_ & 0x20) != 0;
  if (!enabled)
    s.parity = 'N';
  else if (stick)
    s.parity = even ? 'S' : 'M';
  else
    s.parity = even ? 'E' : 'O';
  if (line_ == s) return;
  line_ = s;
  backend_.set_line(s);
}

std::uint8_t Uart::current_lines() {
  if ((mcr_ & mcr::loop) == 0) return backend_.lines() & 0xF0;
  std::uint8_t lines = 0;
  if (mcr_ & mcr::rts) lines |= msr::cts;
  if (mcr_ & mcr::dtr) lines |= msr::dsr;
  if (mcr_ & mcr::out1) lines |= msr::ri;
  if (mcr_ & mcr::out2) lines |= msr::dcd;
  return lines;
}

void Uart::sample_lines() {
  const std::uint8_t now = current_lines();
  const std::uint8_t changed = now ^ last_lines_;
  if (changed & msr::cts) deltas_ |= msr::dcts;
  if (changed & msr::dsr) deltas_ |= msr::ddsr;
  if (changed & msr::dcd) deltas_ |= msr::ddcd;
  if ((last_lines_ & msr::ri) != 0 && (now & msr::ri) == 0) deltas_ |= msr::teri;
  last_lines_ = now;
}

}  // namespace sigzeit::pc
