// Faults of the computer the program runs on: ending signals in every stage, a terminal that
// changes size all the time, no usable standard input, a missing sound device, a settings
// file that goes away, and a machine file with shell metacharacters. The real program runs
// under a pseudo-terminal; the settings file faults run on the simulated PC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/sim/harness.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- The real program under a pseudo-terminal ------------------------------------------------

enum class Stdin { terminal, dev_null, closed };

// The program copied into a scratch directory beside its settings file and started there on
// an 80 x 25 pseudo-terminal with TERM=xterm. Everything it writes is kept.
class PtyProgram {
 public:
  PtyProgram(const fs::path& dir, const std::map<std::string, std::string>& env = {},
             Stdin in = Stdin::terminal) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm", 1);
      setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
      setenv("LANG", "C.UTF-8", 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (in == Stdin::dev_null) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
      } else if (in == Stdin::closed) {
        ::close(STDIN_FILENO);
      }
      const std::string program = (dir / "sigzeit").string();
      execl(program.c_str(), "sigzeit", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PtyProgram() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int fd() const { return fd_; }
  const std::string& output() const { return output_; }

  // Reads what is there within timeout; false once the program has closed the terminal.
  bool read_some(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Reads until the output (from offset from on) holds text; false after timeout.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 10s,
                std::size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !read_some(50ms)) return false;
    }
    return true;
  }
  void type(const std::string& keys) {
    ssize_t ignored = ::write(fd_, keys.data(), keys.size());
    (void)ignored;
  }
  // Reads to the end of the output and returns the wait status; -1 when the program has not
  // ended within timeout (it is then killed).
  int finish(std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (read_some(50ms)) {
      if (std::chrono::steady_clock::now() > end) return -1;
    }
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(10ms);
    }
    reaped_ = true;
    return status;
  }
  bool running() {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    reaped_ = true;
    return false;
  }
  // User plus system CPU time of the program so far, in clock ticks.
  long cpu_ticks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close_paren = all.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream rest(all.substr(close_paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// A scratch directory with a copy of the program and a settings file.
struct ProgramDir {
  test::ScratchDir dir;
  std::vector<std::uint8_t> settings = test::settings();
  ProgramDir() {
    fs::copy_file(SIGZEIT_BINARY, dir / "sigzeit");
    test::write_file(dir / "SIGZEIT.INI", settings);
  }
};

// The terminal was given back: after the last switch to the alternate screen it was left
// again, and after the last hiding of the cursor it was shown again.
::testing::AssertionResult terminal_restored(const std::string& out) {
  const std::size_t entered = out.rfind("\x1b[?1049h");
  const std::size_t left = out.rfind("\x1b[?1049l");
  const std::size_t hidden = out.rfind("\x1b[?25l");
  const std::size_t shown = out.rfind("\x1b[?25h");
  if (entered == std::string::npos) return ::testing::AssertionFailure() << "never took it";
  if (left == std::string::npos || left < entered)
    return ::testing::AssertionFailure() << "the alternate screen was not left";
  if (shown == std::string::npos || (hidden != std::string::npos && shown < hidden))
    return ::testing::AssertionFailure() << "the cursor was not shown again";
  return ::testing::AssertionSuccess();
}

// Only the port and line digits and the two centre bytes may have changed.
::testing::AssertionResult only_writable_bytes(const std::vector<std::uint8_t>& before,
                                               const std::vector<std::uint8_t>& after) {
  if (before.size() != after.size())
    return ::testing::AssertionFailure() << "length " << before.size() << " -> " << after.size();
  for (std::size_t i = 0; i < before.size(); ++i) {
    const bool writable = i == 3 || i == 9 || i + 2 >= before.size();
    if (!writable && before[i] != after[i])
      return ::testing::AssertionFailure() << "byte " << i << " changed";
  }
  return ::testing::AssertionSuccess();
}

// What each stage shows, and the Enter keys that lead to it.
const char* const stage_marks[] = {"ZEITZEICHEN-ANZEIGEWERKZEUG", "IMPULS-L",
                                   "Syncronisations-Pause", "ANKOMMENDEN IMPULSE"};

// Starts the program and leads it with Enter to stage (1-4); false if a page did not come.
bool reach_stage(PtyProgram& program, int stage) {
  for (int s = 1; s <= stage; ++s) {
    if (!program.wait_for(stage_marks[s - 1])) return false;
    if (s < stage) {
      std::this_thread::sleep_for(100ms);
      program.type("\r");
    }
  }
  std::this_thread::sleep_for(200ms);
  return true;
}

struct SignalCase {
  int stage;
  int sig;
};
void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << "stage " << c.stage << ", SIG" << sigabbrev_np(c.sig);
}
class EndingSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, GivesTheTerminalBackAndKeepsTheSettingsFile) {
  const SignalCase c = GetParam();
  ProgramDir d;
  PtyProgram program(d.dir.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(reach_stage(program, c.stage)) << program.output();
  kill(program.pid(), c.sig);
  const int status = program.finish();
  ASSERT_NE(status, -1) << "still running after the signal";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);
  EXPECT_TRUE(terminal_restored(program.output()));
  EXPECT_TRUE(only_writable_bytes(d.settings, test::read_file(d.dir / "SIGZEIT.INI")));
}

std::vector<SignalCase> signal_cases() {
  std::vector<SignalCase> v;
  for (int stage = 1; stage <= 4; ++stage)
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) v.push_back({stage, sig});
  return v;
}
INSTANTIATE_TEST_SUITE_P(EveryStage, EndingSignal, ::testing::ValuesIn(signal_cases()),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return "stage" + std::to_string(info.param.stage) + "_" +
                                  sigabbrev_np(info.param.sig);
                         });

TEST(TerminalResize, ManyTimesASecondTheProgramRunsOnAndEndsOnEsc) {
  ProgramDir d;
  PtyProgram program(d.dir.path());
  ASSERT_TRUE(reach_stage(program, 4)) << program.output();
  const winsize sizes[] = {{30, 100, 0, 0}, {20, 60, 0, 0}, {25, 80, 0, 0}, {5, 10, 0, 0}};
  const auto end = std::chrono::steady_clock::now() + 3s;
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    ioctl(program.fd(), TIOCSWINSZ, &sizes[i % 4]);
    kill(program.pid(), SIGWINCH);
    program.read_some(20ms);  // about 40 changes a second
  }
  ASSERT_TRUE(program.running());
  const winsize normal{25, 80, 0, 0};
  ioctl(program.fd(), TIOCSWINSZ, &normal);
  kill(program.pid(), SIGWINCH);
  const std::size_t seen = program.output().size();
  program.type("\x1b");
  const int status = program.finish();
  ASSERT_NE(status, -1) << "Esc did not end the program";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_NE(program.output().find("Dezember 2026", seen), std::string::npos) << "no closing screen";
  EXPECT_TRUE(terminal_restored(program.output()));
}

TEST(SoundDevice, ThatDoesNotExistLeavesThePageSilentAndClean) {
  ProgramDir d;
  PtyProgram program(d.dir.path(), {{"SIGZEIT_ALSA_DEVICE", "sigzeit_no_such_pcm"}});
  ASSERT_TRUE(reach_stage(program, 1)) << program.output();
  std::this_thread::sleep_for(500ms);  // the tone follows the line for a while
  program.read_some(50ms);
  for (const char* word : {"ALSA", "pcm", "PCM", "sigzeit_no_such_pcm", "Fehler"})
    EXPECT_EQ(program.output().find(word), std::string::npos) << word;
  program.type("\x1b");
  const int status = program.finish();
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(terminal_restored(program.output()));
}

struct StdinCase {
  const char* what;
  Stdin in;
};
void PrintTo(const StdinCase& c, std::ostream* os) { *os << c.what; }
class NoKeyboard : public ::testing::TestWithParam<StdinCase> {};

TEST_P(NoKeyboard, NoCrashNoSpinAndTheTerminalComesBackOnSigterm) {
  ProgramDir d;
  PtyProgram program(d.dir.path(), {}, GetParam().in);
  ASSERT_TRUE(program.started());
  program.wait_for(stage_marks[0], 3s);
  ASSERT_TRUE(program.running()) << program.output();
  const long before = program.cpu_ticks();
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < 3s) program.read_some(50ms);
  const long used = program.cpu_ticks() - before;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cores =
      static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  EXPECT_LT(cores, 0.5) << "the program keeps a core busy";
  std::cout << GetParam().what << ": " << cores << " cores\n";
  ASSERT_TRUE(program.running()) << program.output();
  kill(program.pid(), SIGTERM);
  const int status = program.finish();
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status;
  EXPECT_TRUE(terminal_restored(program.output()));
}
INSTANTIATE_TEST_SUITE_P(StandardInput, NoKeyboard,
                         ::testing::Values(StdinCase{"dev_null", Stdin::dev_null},
                                           StdinCase{"closed", Stdin::closed}),
                         [](const ::testing::TestParamInfo<StdinCase>& info) {
                           return std::string(info.param.what);
                         });

// Device names and options that a shell would run: the machine file is read as words, so
// nothing runs and the program only reports what it cannot take.
TEST(MachineFile, ShellMetacharactersRunNothing) {
  ProgramDir d;
  test::write_file(d.dir / "sigzeit.conf",
                   "COM2 = /dev/ttySIGZEIT9;touch X\n"
                   "COM3 = sim start=$(touch X)\n"
                   "COM4 = `touch X`\n");
  PtyProgram program(d.dir.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_for("Weiter mit beliebiger Taste")) << program.output();
  program.type(" ");
  ASSERT_TRUE(program.wait_for(stage_marks[0])) << program.output();
  kill(program.pid(), SIGTERM);
  const int status = program.finish();
  ASSERT_NE(status, -1);
  EXPECT_TRUE(terminal_restored(program.output()));
  EXPECT_FALSE(fs::exists(d.dir / "X"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "X"));
}

// ---- The settings file taken away while the program runs (simulated PC) ----------------------

struct FileCase {
  const char* what;
  bool remove;  // else made read-only
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.what; }
class SettingsFileGoes : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFileGoes, TheProgramRunsOnAndNeverCreatesIt) {
  const FileCase c = GetParam();
  test::ScratchDir dir;
  const fs::path ini = dir / "SIGZEIT.INI";
  const std::vector<std::uint8_t> before = test::settings();
  test::write_file(ini, before);
  sim::Options o;
  o.dir = dir.path();
  o.limit_ms = 120'000;
  bool done = false;
  o.each_pass = [&] {
    if (done || pc::machine().time.now_us() < 500'000) return;
    done = true;
    if (c.remove) {
      fs::remove(ini);
    } else {
      fs::permissions(ini, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
  };
  namespace scan = pc::scan;
  o.keys = {sim::extended_key_at(1'000, scan::down),
            sim::extended_key_at(1'500, scan::right),
            sim::extended_key_at(2'000, scan::up),
            sim::extended_key_at(2'500, scan::left),
            sim::key_at(3'000, 13),
            sim::extended_key_at(3'500, scan::up),
            sim::extended_key_at(4'000, scan::right),
            sim::key_at(4'500, 13),
            sim::key_at(5'000, 13),
            sim::key_at(8'000, 27)};
  const sim::Result r = sim::run(o);
  EXPECT_TRUE(done);
  EXPECT_TRUE(r.ended) << r.screen.text();
  if (c.remove) {
    EXPECT_FALSE(fs::exists(ini));
  } else {
    ASSERT_TRUE(fs::exists(ini));
    EXPECT_TRUE(only_writable_bytes(before, test::read_file(ini)));
  }
}
INSTANTIATE_TEST_SUITE_P(WhileRunning, SettingsFileGoes,
                         ::testing::Values(FileCase{"deleted", true}, FileCase{"read_only", false}),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
}  // namespace sigzeit
