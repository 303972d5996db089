// A real serial port as a COM port backend: reports the modem-status lines and takes RTS/DTR
// and the line settings. Linux only; the UART model does the rest. A thread of its own reads
// the lines, so the program's tick only loads an atomic.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/linux_pc.h"
#include "platform/linux/serial_sys.h"

namespace sigzeit::pc::linux_pc {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int open_flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr int watched_lines = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR;
// Line queries while edges are reported, and without them.
constexpr microseconds poll_with_edges{4000};
constexpr microseconds poll_alone{1000};

int result(int r) {
  return r < 0 ? -errno : r;
}

class KernelSerial : public SerialSys {
 public:
  int open(const std::string& path, int flags) override {
    return result(::open(path.c_str(), flags));
  }
  int close(int fd) override { return result(::close(fd)); }
  int dup(int fd) override { return result(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }
  int get_modem(int fd, int* bits) override { return result(::ioctl(fd, TIOCMGET, bits)); }
  int set_modem(int fd, int bits) override { return result(::ioctl(fd, TIOCMBIS, &bits)); }
  int clear_modem(int fd, int bits) override { return result(::ioctl(fd, TIOCMBIC, &bits)); }
  int wait_modem_change(int fd, int mask) override { return result(::ioctl(fd, TIOCMIWAIT, mask)); }
  int get_attr(int fd, termios* t) override { return result(::tcgetattr(fd, t)); }
  int set_attr(int fd, const termios& t) override { return result(::tcsetattr(fd, TCSANOW, &t)); }
};

// TIOCM_* bits to the MSR's line bits.
std::uint8_t msr_lines(int bits) {
  std::uint8_t lines = 0;
  if (bits & TIOCM_CTS) lines |= msr::cts;
  if (bits & TIOCM_DSR) lines |= msr::dsr;
  if (bits & TIOCM_RNG) lines |= msr::ri;
  if (bits & TIOCM_CAR) lines |= msr::dcd;
  return lines;
}

struct Rate {
  unsigned baud;
  speed_t speed;
};
constexpr std::array<Rate, 17> rates{{{50, B50},
                                      {75, B75},
                                      {110, B110},
                                      {134, B134},
                                      {150, B150},
                                      {200, B200},
                                      {300, B300},
                                      {600, B600},
                                      {1200, B1200},
                                      {1800, B1800},
                                      {2400, B2400},
                                      {4800, B4800},
                                      {9600, B9600},
                                      {19200, B19200},
                                      {38400, B38400},
                                      {57600, B57600},
                                      {115200, B115200}}};

// The standard rate nearest to baud (> 0).
speed_t speed_for(unsigned baud) {
  const Rate* best = &rates[0];
  for (const Rate& r : rates) {
    const auto diff = [baud](unsigned b) { return b > baud ? b - baud : baud - b; };
    if (diff(r.baud) < diff(best->baud)) best = &r;
  }
  return best->speed;
}

// Raw bytes, modem lines ignored for receiving, no flow control, and no hang-up on close:
// RTS powers the receiver and must stay on after the program ends. A baud rate of 0 keeps
// the speed (B0 would drop RTS and DTR).
void configure(termios& t, const std::optional<LineSettings>& line) {
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (!line) return;
  if (line->baud != 0) {
    cfsetispeed(&t, speed_for(line->baud));
    cfsetospeed(&t, speed_for(line->baud));
  }
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (line->data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (line->parity) {
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'M':
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (line->stop_bits == 2) t.c_cflag |= CSTOPB;
}

// Breaks a thread out of a blocking TIOCMIWAIT: the handler does nothing, but without
// SA_RESTART the wait returns EINTR.
void on_wake(int) {}
int wake_signal() {
  static const int sig = [] {
    const int s = SIGRTMIN + 5;
    struct sigaction sa {};
    sa.sa_handler = on_wake;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(s, &sa, nullptr);
    return s;
  }();
  return sig;
}

class SerialPort : public SerialBackend {
 public:
  SerialPort(std::string device, SerialSys& sys, int reopen_ms)
      : device_(std::move(device)), sys_(sys), reopen_(reopen_ms) {
    wake_signal();
    {
      std::lock_guard lock(mutex_);
      if (!try_open()) retry_at_ = Clock::now() + reopen_;
    }
    poll_thread_ = std::thread([this] { poll_loop(); });
    edge_thread_ = std::thread([this] { edge_loop(); });
  }

  ~SerialPort() override {
    stop_ = true;
    while (!edge_done_) {
      pthread_kill(edge_thread_.native_handle(), wake_signal());
      std::this_thread::sleep_for(milliseconds(2));
    }
    edge_thread_.join();
    poll_thread_.join();
    const int handed = edge_fd_.exchange(-1);
    if (handed >= 0) sys_.close(handed);
    if (fd_ >= 0) sys_.close(fd_);
  }

  std::uint8_t lines() override { return lines_.load(std::memory_order_relaxed); }
  bool answers() override { return answers_.load(std::memory_order_relaxed); }

  void set_control(bool rts, bool dtr) override {
    std::lock_guard lock(mutex_);
    control_ = Control{rts, dtr};
    if (fd_ >= 0) apply_control(fd_);
  }

  void set_line(const LineSettings& settings) override {
    std::lock_guard lock(mutex_);
    line_ = settings;
    if (fd_ >= 0) apply_line(fd_);
  }

 private:
  struct Control {
    bool rts = false;
    bool dtr = false;
  };

  // All with mutex_ held.
  bool try_open() {
    const int fd = sys_.open(device_, open_flags);
    if (fd < 0) return false;
    if (!apply_line(fd)) {
      sys_.close(fd);
      return false;
    }
    if (control_) apply_control(fd);
    if (!query(fd)) {
      sys_.close(fd);
      return false;
    }
    fd_ = fd;
    const int copy = sys_.dup(fd);
    if (copy >= 0) {
      const int old = edge_fd_.exchange(copy);
      if (old >= 0) sys_.close(old);
    }
    return true;
  }

  void lose() {
    sys_.close(fd_);
    fd_ = -1;
    lines_ = 0;
    answers_ = false;
    retry_at_ = Clock::now() + reopen_;
  }

  // Reads the lines and publishes them; a failure other than an interruption counts as a
  // device that has gone.
  enum class Query { ok, again, failed };
  Query read_lines(int fd) {
    int bits = 0;
    const int r = sys_.get_modem(fd, &bits);
    if (r == -EINTR || r == -EAGAIN) return Query::again;
    if (r < 0) return Query::failed;
    lines_ = msr_lines(bits);
    answers_ = true;
    return Query::ok;
  }
  bool query(int fd) { return read_lines(fd) != Query::failed; }

  bool apply_line(int fd) {
    termios t{};
    if (sys_.get_attr(fd, &t) < 0) return false;
    configure(t, line_);
    return sys_.set_attr(fd, t) >= 0;
  }

  void apply_control(int fd) {
    const int on = (control_->rts ? TIOCM_RTS : 0) | (control_->dtr ? TIOCM_DTR : 0);
    const int off = (TIOCM_RTS | TIOCM_DTR) & ~on;
    if (on != 0) sys_.set_modem(fd, on);
    if (off != 0) sys_.clear_modem(fd, off);
  }

  // Queries the lines on a fixed schedule, and opens the device again after it has gone.
  void poll_loop() {
    auto next = Clock::now();
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) {
          if (Clock::now() >= retry_at_ && !try_open()) retry_at_ = Clock::now() + reopen_;
        } else if (read_lines(fd_) == Query::failed) {
          lose();
        }
      }
      const auto now = Clock::now();
      next += edges_ ? poll_with_edges : poll_alone;
      if (next < now - milliseconds(20)) next = now;  // fell far behind: no burst to catch up
      std::this_thread::sleep_until(next);
    }
  }

  // Waits for line changes where the driver reports them, on a descriptor of its own that
  // the poll thread hands over at each opening; a refusing driver leaves the polling alone.
  void edge_loop() {
    while (!stop_) {
      const int fd = edge_fd_.exchange(-1);
      if (fd < 0) {
        std::this_thread::sleep_for(milliseconds(5));
        continue;
      }
      edges_ = true;
      while (!stop_) {
        const int r = sys_.wait_modem_change(fd, watched_lines);
        if (stop_) break;
        if (r == -EINTR) continue;
        // EINVAL, ENOTTY or the kernel's ENOIOCTLCMD (515): the driver reports no edges, the
        // polling alone goes on; EIO and the like: the device has gone.
        if (r < 0) break;
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) read_lines(fd);
      }
      edges_ = false;
      sys_.close(fd);
    }
    edge_done_ = true;
  }

  const std::string device_;
  SerialSys& sys_;
  const milliseconds reopen_;
  std::mutex mutex_;  // the descriptor, the wanted settings, and the order of line reports
  int fd_ = -1;
  Clock::time_point retry_at_{};
  std::optional<LineSettings> line_;
  std::optional<Control> control_;
  std::atomic<std::uint8_t> lines_{0};
  std::atomic<bool> answers_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> edge_fd_{-1};  // a descriptor waiting for the edge thread
  std::atomic<bool> edges_{false};
  std::atomic<bool> edge_done_{false};
  std::thread poll_thread_;
  std::thread edge_thread_;
};

}  // namespace

SerialSys& real_serial_sys() {
  static KernelSerial sys;
  return sys;
}

std::shared_ptr<SerialBackend> open_serial_port(const std::string& device, SerialSys& sys,
                                                int reopen_ms) {
  return std::make_shared<SerialPort>(device, sys, reopen_ms);
}

std::shared_ptr<SerialBackend> open_serial_port(const std::string& device) {
  return open_serial_port(device, real_serial_sys());
}

std::string serial_port_problem(const std::string& device, SerialBackend& port) {
  if (port.answers()) return {};
  // Only asked, not opened: a second opening could pulse the control lines of a real port.
  std::string reason = "ist keine serielle Schnittstelle";
  if (::access(device.c_str(), R_OK | W_OK) != 0) {
    const int error = errno;
    if (error == ENOENT) {
      reason = "gibt es nicht (Adapter eingesteckt?)";
    } else if (error == EACCES || error == EPERM) {
      reason = "darf nicht ge\u00F6ffnet werden (Gruppe dialout?)";
    } else {
      reason = "l\u00E4sst sich nicht \u00F6ffnen (Fehler " + std::to_string(error) + ")";
    }
  }
  return "\u00BB" + device + "\u00AB " + reason;
}

}  // namespace sigzeit::pc::linux_pc
