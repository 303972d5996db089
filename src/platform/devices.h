// The narrow interfaces behind the PC services: what a Linux device or a simulated one must
// report or take. Device models (console, keyboard, UART) own the behaviour; these only
// carry raw facts.
#pragma once

#include <cstdint>
#include <exception>

#include "services.h"

namespace sigzeit::pc {

// Time as the PC sees it. now_us() counts from power-on; delay_ms() waits on it.
class Timebase {
 public:
  virtual ~Timebase() = default;
  virtual void delay_ms(unsigned ms) = 0;
  virtual std::int64_t now_us() const = 0;
  // The system clock (UTC, microseconds since 1970) at now_us(): what a DCF77 transmitter
  // model takes its telegrams from.
  virtual std::int64_t utc_us() const = 0;
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void sound(unsigned hz) = 0;  // called on every tick while the tone should sound
  virtual void nosound() = 0;
};

// Sets the computer's clock. Fields are German legal time; false when it was not set.
class SystemClock {
 public:
  virtual ~SystemClock() = default;
  virtual bool set_time(const time& t) = 0;
  virtual bool set_date(const date& d) = 0;
};

// Where the program is found: the current directory, PATH, and the program file in a
// directory.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::string current_dir() const = 0;
  virtual std::string path_variable() const = 0;
  // Full path of the program file called name in dir, matched without regard to case, the
  // DOS name "sigzeit.exe" also finding "sigzeit"; empty when dir holds none.
  virtual std::string find_program(const std::string& dir, const std::string& name) const = 0;
};

// Modem-status line bits as the MSR reports them.
namespace msr {
inline constexpr std::uint8_t dcts = 0x01;
inline constexpr std::uint8_t ddsr = 0x02;
inline constexpr std::uint8_t teri = 0x04;
inline constexpr std::uint8_t ddcd = 0x08;
inline constexpr std::uint8_t cts = 0x10;
inline constexpr std::uint8_t dsr = 0x20;
inline constexpr std::uint8_t ri = 0x40;
inline constexpr std::uint8_t dcd = 0x80;
}  // namespace msr

struct LineSettings {
  unsigned baud = 0;
  int data_bits = 8;
  char parity = 'N';  // 'N', 'O', 'E', 'M', 'S'
  int stop_bits = 1;
  bool operator==(const LineSettings&) const = default;
};

// What stands behind a COM port: it reports which modem-status lines are up and takes the
// control lines and line settings. The UART model does the rest.
class SerialBackend {
 public:
  virtual ~SerialBackend() = default;
  // msr::cts | msr::dsr | msr::ri | msr::dcd of the lines that are up now.
  virtual std::uint8_t lines() = 0;
  virtual void set_control(bool rts, bool dtr) = 0;
  virtual void set_line(const LineSettings& settings) = 0;
  // False while the device does not answer: the port then reads like one without a UART.
  virtual bool answers() = 0;
  // A received byte waiting in the device, or -1. The program only drains them.
  virtual int receive() { return -1; }
};

// Thrown by the simulated PC's services when its time limit passes or it waits for a key that
// will never come; the harness catches it. The Linux PC never throws it.
struct SimulationEnd : std::exception {
  const char* what() const noexcept override { return "simulation ended"; }
};

}  // namespace sigzeit::pc
