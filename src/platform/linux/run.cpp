// Builds the Linux PC (terminal, 1 ms pacing, sound card, system clock, serial ports), runs
// the program on it and gives the terminal back on every way out. Linux only.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "control/globals.h"
#include "platform/cp437.h"
#include "platform/linux/host.h"
#include "platform/linux/linux_pc.h"
#include "platform/linux/ntp_shm.h"
#include "platform/linux/terminal.h"
#include "platform/linux/timebase.h"
#include "platform/machine.h"
#include "platform/machine_file.h"

namespace sigzeit::pc::linux_pc {

namespace {

// What the thread that takes the ending signals must put right before the program dies.
struct Restorer {
  std::mutex mutex;
  Terminal* terminal = nullptr;
  Speaker* speaker = nullptr;
};
Restorer restorer;

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The ending signal taken, 0 while none came. The program's thread sees it at its next wait
// (at most a millisecond away) and leaves the program, so that everything is closed as on a
// normal end: a recording written out, the sound device closed.
std::atomic<int> ending_signal{0};

struct Ended : std::exception {
  const char* what() const noexcept override { return "ended by a signal"; }
};

// The pacing and the keyboard as the program sees them, each a way out once a signal came.
class EndingTimebase final : public Timebase {
 public:
  explicit EndingTimebase(Timebase& inner) : inner_(inner) {}
  void delay_ms(unsigned ms) override {
    if (ending_signal.load(std::memory_order_relaxed) != 0) throw Ended();
    inner_.delay_ms(ms);
  }
  std::int64_t now_us() const override { return inner_.now_us(); }
  std::int64_t utc_us() const override { return inner_.utc_us(); }

 private:
  Timebase& inner_;
};

class EndingKeys final : public KeySource {
 public:
  explicit EndingKeys(Terminal& terminal) : terminal_(terminal) {}
  void poll(Keyboard& keyboard) override { terminal_.poll(keyboard); }
  // Waits in steps, so that a signal ends the wait too.
  void wait(Keyboard& keyboard) override {
    for (;;) {
      if (ending_signal.load() != 0) throw Ended();
      terminal_.poll(keyboard);
      if (keyboard.waiting()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  Terminal& terminal_;
};

// Ctrl-C, kill and a closed terminal: the program's thread is asked to leave; should it not
// have ended the process within two seconds, the terminal is given back and the tone stopped
// from here. Either way the program ends with 128 + the signal number.
void take_ending_signals() {
  const sigset_t set = ending_signals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  ending_signal.store(sig);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  {
    std::lock_guard lock(restorer.mutex);
    if (restorer.terminal != nullptr) restorer.terminal->stop();
    if (restorer.speaker != nullptr) restorer.speaker->nosound();
  }
  _exit(128 + sig);
}

std::filesystem::path program_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path();
  return exe.parent_path();
}

// Lines of the machine file that could not be understood, shown before the first page.
void show_messages(Machine& machine, KeySource& keys, const std::vector<std::string>& lines) {
  Console& console = machine.console;
  console.reset();
  for (const auto& line : lines) console.cputs(utf8_to_cp437(line + "\r\n"));
  console.cputs(utf8_to_cp437("\r\nWeiter mit beliebiger Taste ..."));
  keys.wait(machine.keyboard);
  machine.keyboard.clear();
  console.reset();
}

}  // namespace

int run() {
  // Blocked here, so in every thread started later; one thread takes them with sigwait. The
  // front end unblocks SIGWINCH for itself.
  sigset_t blocked = ending_signals();
  sigaddset(&blocked, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  std::thread(take_ending_signals).detach();

  // Declared before the terminal, so that its front end has stopped drawing the console
  // before the machine goes, however run() is left.
  std::unique_ptr<LinuxTimebase> pacing;
  std::unique_ptr<EndingTimebase> timebase;
  std::unique_ptr<Speaker> speaker;
  std::unique_ptr<SystemClock> clock;
  std::unique_ptr<LinuxHost> host;
  std::unique_ptr<Machine> machine;
  std::unique_ptr<NtpService> ntp;  // NTPSHM: gone before the machine
  Terminal terminal;
  EndingKeys keys(terminal);
  auto give_back = [&] {
    std::lock_guard lock(restorer.mutex);
    terminal.stop();
    if (speaker) speaker->nosound();
    restorer.terminal = nullptr;
    restorer.speaker = nullptr;
    install(nullptr);
  };

  try {
    pacing = std::make_unique<LinuxTimebase>();
    timebase = std::make_unique<EndingTimebase>(*pacing);
    speaker = make_alsa_speaker();
    clock = make_system_clock();
    host = std::make_unique<LinuxHost>();
    machine = std::make_unique<Machine>(*timebase, *speaker, *clock, *host, keys);
    {
      std::lock_guard lock(restorer.mutex);
      restorer.terminal = &terminal;
      restorer.speaker = speaker.get();
    }

    // A device that does not answer at the start is named before the first page; the UART
    // check alone would not say which device or why.
    std::vector<std::string> silent_devices;
    MachineConfig config = load_machine_file(
        program_dir() / "sigzeit.conf", *timebase, [&](const std::string& device) {
          auto port = open_serial_port(device);
          const std::string problem = serial_port_problem(device, *port);
          if (!problem.empty()) silent_devices.push_back("sigzeit.conf: " + problem);
          return port;
        });
    if (!silent_devices.empty()) {
      config.messages.insert(config.messages.end(), silent_devices.begin(), silent_devices.end());
      config.messages.push_back(
          silent_devices.size() == 1
              ? "SIGZEIT versucht es jede Sekunde wieder, bis das Ger\u00E4t antwortet."
              : "SIGZEIT versucht es jede Sekunde wieder, bis die Ger\u00E4te antworten.");
    }
    for (int n = 1; n <= 4; ++n) {
      const auto& backend = config.com[static_cast<std::size_t>(n - 1)];
      if (backend) machine->attach_com(n, backend);
    }
    std::string refused;
    ntp = start_ntp_service(*machine, config, refused);
    if (!refused.empty()) config.messages.push_back(refused);

    terminal.start(machine->console);
    if (!config.messages.empty()) show_messages(*machine, keys, config.messages);

    install(machine.get());
    globals_zero();
    sigzeit::main();
    const Screen last = machine->console.snapshot();
    give_back();
    std::fputs(closing_lines(last).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  } catch (const Ended&) {
    give_back();
    return 128 + ending_signal.load();
  } catch (const std::exception& e) {
    give_back();
    std::fprintf(stderr, "SIGZEIT wurde wegen eines Fehlers beendet: %s\n", e.what());
    return 1;
  }
}

}  // namespace sigzeit::pc::linux_pc
