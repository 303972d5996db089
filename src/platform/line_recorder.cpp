// The recording wrapper: changes are kept in memory and written in one block at most once a
// second and when the recorder goes, so an MSR read costs one comparison.
// Linux file calls only; never runs a shell.
#include "line_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sigzeit::pc {

namespace {

constexpr std::int64_t flush_after_us = 1'000'000;

class LineRecorder : public SerialBackend {
 public:
  LineRecorder(std::shared_ptr<SerialBackend> inner, std::uint8_t line, int fd,
               const Timebase& time)
      : inner_(std::move(inner)), line_(line), fd_(fd), time_(time), origin_us_(time.now_us()) {
    level_ = (inner_->lines() & line_) != 0;
    note(0, level_ ? "1" : "0");
  }
  ~LineRecorder() override {
    note(time_.now_us() - origin_us_, "end");
    flush();
    ::close(fd_);
  }
  LineRecorder(const LineRecorder&) = delete;
  LineRecorder& operator=(const LineRecorder&) = delete;

  std::uint8_t lines() override {
    const std::uint8_t up = inner_->lines();
    const bool level = (up & line_) != 0;
    if (level != level_) {
      level_ = level;
      note(time_.now_us() - origin_us_, level ? "1" : "0");
    } else if (!buffer_.empty() && time_.now_us() - oldest_us_ >= flush_after_us) {
      flush();
    }
    return up;
  }
  void set_control(bool rts, bool dtr) override { inner_->set_control(rts, dtr); }
  void set_line(const LineSettings& settings) override { inner_->set_line(settings); }
  bool answers() override { return inner_->answers(); }
  int receive() override { return inner_->receive(); }

 private:
  // One trace line at t_us after the start; what: "0", "1" or "end".
  void note(std::int64_t t_us, const char* what) {
    char text[48];
    const int n =
        std::snprintf(text, sizeof text, "%.3f %s\n", static_cast<double>(t_us) / 1000.0, what);
    if (buffer_.empty()) oldest_us_ = time_.now_us();
    buffer_.append(text, static_cast<std::size_t>(n));
    if (time_.now_us() - oldest_us_ >= flush_after_us) flush();
  }

  // A failed write drops what was buffered; the recording goes on with what follows.
  void flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }

  std::shared_ptr<SerialBackend> inner_;
  std::uint8_t line_;
  int fd_;
  const Timebase& time_;
  std::int64_t origin_us_;
  bool level_ = false;
  std::string buffer_;
  std::int64_t oldest_us_ = 0;  // when the oldest unwritten line was noted
};

}  // namespace

std::shared_ptr<SerialBackend> make_line_recorder(std::shared_ptr<SerialBackend> inner,
                                                  std::uint8_t line,
                                                  const std::filesystem::path& file,
                                                  const Timebase& time, std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "»" + file.string() + "« lässt sich nicht zum Schreiben öffnen";
    return nullptr;
  }
  return std::make_shared<LineRecorder>(std::move(inner), line, fd, time);
}

}  // namespace sigzeit::pc
