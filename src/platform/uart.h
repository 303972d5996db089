// A 16550-style UART as the program programs and reads it. The model owns the registers, the
// divisor latch, the delta bits that an MSR read clears and the line status; its backend only
// reports line levels and takes RTS/DTR and the line settings.
//
//  offset  DLAB=0        DLAB=1
//  +0      RBR / THR     DLL
//  +1      IER           DLM
//  +2      IIR / FCR
//  +3      LCR   bit 7 DLAB, bits 0-1 word length - 5, bit 2 stop bits, bits 3-5 parity
//  +4      MCR   bit 0 DTR, bit 1 RTS, bit 2 OUT1, bit 3 OUT2, bit 4 loop
//  +5      LSR   bit 0 data ready, bit 5 THR empty, bit 6 transmitter empty
//  +6      MSR   bits 0-3 deltas (cleared by the read), bits 4-7 CTS DSR RI DCD
//  +7      SCR
#pragma once

#include <cstdint>
#include <optional>

#include "devices.h"
#include "port_bus.h"

namespace sigzeit::pc {

namespace lsr {
inline constexpr std::uint8_t data_ready = 0x01;
inline constexpr std::uint8_t thr_empty = 0x20;
inline constexpr std::uint8_t tx_empty = 0x40;
}  // namespace lsr

namespace mcr {
inline constexpr std::uint8_t dtr = 0x01;
inline constexpr std::uint8_t rts = 0x02;
inline constexpr std::uint8_t out1 = 0x04;
inline constexpr std::uint8_t out2 = 0x08;
inline constexpr std::uint8_t loop = 0x10;
}  // namespace mcr

class Uart;

// Told of the line levels at every MSR read outside loopback (CTS DSR RI DCD bits); the time
// service listens here. Without one a read costs a single pointer test more.
class MsrObserver {
 public:
  virtual ~MsrObserver() = default;
  virtual void on_msr_read(const Uart& uart, std::uint8_t lines) = 0;
};

class Uart : public PortDevice {
 public:
  explicit Uart(SerialBackend& backend) : backend_(backend) {}
  std::uint8_t read(std::uint16_t offset) override;
  void write(std::uint16_t offset, std::uint8_t value) override;

  std::uint16_t divisor() const { return divisor_; }
  std::uint8_t lcr() const { return lcr_; }
  std::uint8_t mcr() const { return mcr_; }
  void set_observer(MsrObserver* observer) { observer_ = observer; }

 private:
  SerialBackend& backend_;
  std::uint16_t divisor_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t ier_ = 0;
  std::uint8_t scr_ = 0;
  std::uint8_t last_lines_ = 0;  // lines at the previous MSR read or MCR write, for the deltas
  std::uint8_t deltas_ = 0;
  int pending_ = -1;                  // a received byte waiting in RBR
  std::optional<LineSettings> line_;  // what the backend was last given
  MsrObserver* observer_ = nullptr;
  void apply_line_settings();
  std::uint8_t current_lines();  // CTS DSR RI DCD as the MSR shows them, loopback included
  void sample_lines();           // folds changes since the last sample into the delta bits
};

}  // namespace sigzeit::pc
