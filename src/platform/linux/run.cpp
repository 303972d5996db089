// Builds the Linux PC (terminal, 1 ms pacing, sound card, system clock, serial ports), runs
// the program on it and gives the terminal back on every way out. Linux only.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

// Ctrl-C, kill and a closed terminal: the terminal is given back, the tone stopped, and the
// program ends with 128 + the signal number.
void take_ending_signals() {
  const sigset_t set = ending_signals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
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
void show_messages(Machine& machine, Terminal& terminal, const std::vector<std::string>& lines) {
  Console& console = machine.console;
  console.reset();
  for (const auto& line : lines) console.cputs(utf8_to_cp437(line + "\r\n"));
  console.cputs(utf8_to_cp437("\r\nWeiter mit beliebiger Taste ..."));
  terminal.wait(machine.keyboard);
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
  std::unique_ptr<LinuxTimebase> timebase;
  std::unique_ptr<Speaker> speaker;
  std::unique_ptr<SystemClock> clock;
  std::unique_ptr<LinuxHost> host;
  std::unique_ptr<Machine> machine;
  std::unique_ptr<NtpService> ntp;  // NTPSHM: gone before the machine
  Terminal terminal;
  auto give_back = [&] {
    std::lock_guard lock(restorer.mutex);
    terminal.stop();
    if (speaker) speaker->nosound();
    restorer.terminal = nullptr;
    restorer.speaker = nullptr;
    install(nullptr);
  };

  try {
    timebase = std::make_unique<LinuxTimebase>();
    speaker = make_alsa_speaker();
    clock = make_system_clock();
    host = std::make_unique<LinuxHost>();
    machine = std::make_unique<Machine>(*timebase, *speaker, *clock, *host, terminal);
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
    if (!config.messages.empty()) show_messages(*machine, terminal, config.messages);

    install(machine.get());
    globals_zero();
    sigzeit::main();
    const Screen last = machine->console.snapshot();
    give_back();
    std::fputs(closing_lines(last).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    give_back();
    std::fprintf(stderr, "SIGZEIT wurde wegen eines Fehlers beendet: %s\n", e.what());
    return 1;
  }
}

}  // namespace sigzeit::pc::linux_pc
