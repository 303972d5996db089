// The system calls behind a serial port backend, as an interface: the real one goes to the
// kernel, a test puts a fake in its place. Linux only; knows nothing of the UART model.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "platform/devices.h"

namespace sigzeit::pc::linux_pc {

// Each call returns what its system call returns on success, or -errno on failure.
class SerialSys {
 public:
  virtual ~SerialSys() = default;
  virtual int open(const std::string& path, int flags) = 0;  // a new descriptor
  virtual int close(int fd) = 0;
  virtual int dup(int fd) = 0;
  virtual int get_modem(int fd, int* bits) = 0;         // TIOCMGET: TIOCM_* bits
  virtual int set_modem(int fd, int bits) = 0;          // TIOCMBIS
  virtual int clear_modem(int fd, int bits) = 0;        // TIOCMBIC
  virtual int wait_modem_change(int fd, int mask) = 0;  // TIOCMIWAIT; may block for long
  virtual int get_attr(int fd, termios* t) = 0;         // tcgetattr
  virtual int set_attr(int fd, const termios& t) = 0;   // tcsetattr, TCSANOW
};

// The kernel's system calls.
SerialSys& real_serial_sys();

// A backend on device through sys. While the device is missing it tries to open it again
// every reopen_ms milliseconds.
std::shared_ptr<SerialBackend> open_serial_port(const std::string& device, SerialSys& sys,
                                                int reopen_ms = 1000);

}  // namespace sigzeit::pc::linux_pc
