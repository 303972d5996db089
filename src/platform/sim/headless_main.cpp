// sigzeit-headless: runs the program on the simulated PC for a stretch of virtual time with
// scripted keys and prints the final screen. Only this runner reads a command line. With
// --realtime the same run goes on the Linux pacing and system clock (never setting it).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/globals.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/linux/ntp_shm.h"
#include "platform/linux/timebase.h"
#include "platform/machine.h"
#include "platform/machine_file.h"
#include "platform/sim/harness.h"
#include "platform/sim/sim_host.h"

namespace {

using sigzeit::sim::ScriptedKey;

constexpr const char* usage_text =
    "usage: sigzeit-headless [--dir DIR] [--keys \"SECONDS:KEY ...\"] [--seconds N] [--status]\n"
    "  --dir DIR      the program's directory (SIGZEIT.INI, sigzeit.conf); default \".\"\n"
    "  --keys LIST    keys at simulated times, e.g. \"2.5:Enter 10:Esc\"; KEY is Enter, Esc,\n"
    "                 Up, Down, Left, Right, Del or one character\n"
    "  --seconds N    simulated time to run; default 60\n"
    "  --status       also print row 25 with its simulated time each time it was written\n"
    "  --realtime     run in real time on the system clock (keys by time only; the clock is\n"
    "                 never set); an NTPSHM line in sigzeit.conf serves the time to NTP\n";

// Goes to the error stream so that standard output carries nothing but results; 2 becomes the exit
// status.
int usage() {
  std::cerr << usage_text;
  return 2;
}

// Accepts a text only if all of it is one finite number of at least 0: "2.5" passes, while "2.5x",
// "-1", "inf" and "nan" do not.
std::optional<double> number(const std::string& text) {
  // Without this an empty text would count as 0: strtod stops at its start, which is also its end.
  if (text.empty()) return std::nullopt;
  // strtod sets errno on a range error but never clears it, so an older error would otherwise
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

bool name_is(const std::string& word, const char* name) {
  // Equal lengths keep the index below within name.
  if (word.size() != std::char_traits<char>::length(name)) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // tolower is defined only for unsigned char values and EOF; a UTF-8 byte held in a negative
    // char must be converted first.
    if (std::tolower(static_cast<unsigned char>(word[i])) !=
        std::tolower(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

// "SECONDS:KEY" as a key; nothing when either half is not understood.
std::optional<ScriptedKey> parse_key(const std::string& item) {
  namespace scan = sigzeit::pc::scan;
  // Splits at the first colon, so the colon itself can be a key: "3::" is ":" at 3 seconds.
  const std::size_t colon = item.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto seconds = number(item.substr(0, colon));
  const std::string name = item.substr(colon + 1);
  if (!seconds) return std::nullopt;
  // Rounds to the nearest millisecond: "2.5" becomes 2500, "0.0014" becomes 1.
  const auto at_ms = static_cast<std::int64_t>(std::llround(*seconds * 1000.0));
  struct Named {
    const char* name;
    std::uint8_t code;
    bool extended;
  };
  static constexpr Named named[] = {
      {"Enter", 13, false},       {"Esc", 27, false},         {"Up", scan::up, true},
      {"Down", scan::down, true}, {"Left", scan::left, true}, {"Right", scan::right, true},
      {"Del", scan::del, true},
  };
  // Names are tried before single characters and in any case, so "enter" and "ENTER" both give 13.
  // The flag picks the form in which the key is delivered, plain or as 0 and then the scan code.
  for (const Named& n : named) {
    if (name_is(name, n.name)) {
      return n.extended ? sigzeit::sim::extended_key_at(at_ms, n.code)
                        : sigzeit::sim::key_at(at_ms, n.code);
    }
  }
  const std::string byte = sigzeit::pc::utf8_to_cp437(name);
  // Counted after the conversion, so "ü" passes although it is two bytes in UTF-8. An empty name,
  // as in "5:", or an unknown word like "Tab" is refused here.
  if (byte.size() != 1) return std::nullopt;
  return sigzeit::sim::key_at(at_ms, static_cast<std::uint8_t>(byte[0]));
}

// 3,723,004 ms gives "01:02:03.004". Minutes and seconds wrap at 60, hours do not: 100 hours print
// as "100".
std::string clock_text(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(ms / 3'600'000), static_cast<long long>(ms / 60'000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

namespace pc = sigzeit::pc;

// Keys at their times after the start, then Esc every half second once the time is up.
class RealtimeKeys final : public pc::KeySource {
 public:
  // The limit arrives in milliseconds and is kept in microseconds, the unit of now_us.
  RealtimeKeys(pc::Timebase& time, std::vector<ScriptedKey> keys, std::int64_t end_ms)
      : time_(time), keys_(std::move(keys)), end_us_(end_ms * 1000) {}
  void poll(pc::Keyboard& keyboard) override {
    const std::int64_t now = time_.now_us();
    // Presses at most one key per call; others that are due wait for later calls. Only the next
    // key is looked at, so the list must be sorted by time, which main sees to.
    if (next_ < keys_.size() && now >= keys_[next_].at_ms * 1000) {
      const ScriptedKey& key = keys_[next_++];
      if (key.extended) {
        keyboard.press_extended(key.code);
      } else {
        keyboard.press(key.code);
      }
    } else if (now >= end_us_ + escapes_ * 500'000) {
      // With a limit of 60 s the Esc keys fall due at 60.0, 60.5, 61.0 s and so on, counted from
      // the limit and not from the last press, so late polling does not shift them. This is how
      // the limit reaches the program: nothing in this class breaks off the run. A scripted key
      // that is due goes first, even after the limit.
      keyboard.press(27);
      ++escapes_;
    }
  }
  // Lets time pass in steps of 1 ms on the machine's own timebase and returns only once a byte is
  // waiting, as getch needs.
  void wait(pc::Keyboard& keyboard) override {
    while (!keyboard.waiting()) {
      time_.delay_ms(1);
      poll(keyboard);
    }
  }

 private:
  pc::Timebase& time_;
  std::vector<ScriptedKey> keys_;
  std::size_t next_ = 0;
  std::int64_t end_us_ = 0;
  std::int64_t escapes_ = 0;
};

struct Silent final : pc::Speaker {
  void sound(unsigned) override {}
  void nosound() override {}
};
// Answering false tells the program that the clock was not set, which is the truth here.
struct ClockUntouched final : pc::SystemClock {
  bool set_time(const sigzeit::time&) override { return false; }
  bool set_date(const sigzeit::date&) override { return false; }
};

// Does for real time what sim::run does for virtual time, with the same kind of host but without a
// PassProbe or a Result. Here options.limit_ms only sets the start of the Esc keys, so the run
// ends when the program's main returns.
int run_realtime(const sigzeit::sim::Options& options) {
  pc::linux_pc::LinuxTimebase time;
  Silent speaker;
  ClockUntouched clock;
  sigzeit::sim::SimHost host(options.dir, std::nullopt, options.path_variable, true);
  RealtimeKeys keys(time, options.keys, options.limit_ms);
  pc::Machine machine(time, speaker, clock, host, keys);
  machine.console.reset();
  // Serial devices named in the machine file stay closed, as in the simulated runs.
  pc::MachineConfig config = pc::load_machine_file(
      options.dir / "sigzeit.conf", time,
      [](const std::string&) -> std::shared_ptr<pc::SerialBackend> { return nullptr; });
  for (const std::string& message : config.messages) std::cerr << message << '\n';
  for (int n = 1; n <= 4; ++n) {
    auto& backend = config.com[static_cast<std::size_t>(n - 1)];
    // Ports without a backend, among them those whose device the opener above left closed, are
    // skipped.
    if (backend) machine.attach_com(n, std::move(backend));
  }
  std::string refused;
  const auto ntp = pc::linux_pc::start_ntp_service(machine, config, refused);
  // A refused time service is reported, but the run goes on.
  if (!refused.empty()) std::cerr << refused << '\n';
  // Must come before main, whose console, key and port calls all look up the installed machine.
  pc::install(&machine);
  sigzeit::globals_zero();
  sigzeit::main();
  pc::install(nullptr);
  // Read from the local machine directly, so it works although the machine is no longer installed.
  std::cout << machine.console.snapshot().text();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sigzeit::sim::Options options;
  options.dir = ".";
  double seconds = 60;
  bool show_status = false;
  bool realtime = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--status") {
      show_status = true;
      continue;
    }
    if (arg == "--realtime") {
      realtime = true;
      continue;
    }
    // Whatever is left must be an option with a value; an unknown word is refused before the next
    // argument is touched.
    if (arg != "--dir" && arg != "--keys" && arg != "--seconds") return usage();
    if (i + 1 >= argc) return usage();
    // Takes the next argument as it stands, even one that begins with "--", and moves i past it.
    const std::string value = argv[++i];
    if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--seconds") {
      const auto n = number(value);
      if (!n) return usage();
      seconds = *n;
    } else {
      // Splits the list at white space, so a space cannot be given as a key. One item that is not
      // understood stops the whole call with the usage text. A second --keys adds to the first,
      // and keys with equal times keep the order given because the sort below is stable.
      std::istringstream items(value);
      std::string item;
      while (items >> item) {
        const auto key = parse_key(item);
        if (!key) return usage();
        options.keys.push_back(*key);
      }
    }
  }
  // Converted after the loop so that the default of 60 takes the same path; "--seconds 1.5" gives
  // 1500.
  options.limit_ms = static_cast<std::int64_t>(std::llround(seconds * 1000.0));
  // The script presses its keys in order; on the command line they may come in any order.
  std::stable_sort(options.keys.begin(), options.keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.at_ms < b.at_ms; });

  if (realtime) return run_realtime(options);
  const sigzeit::sim::Result result = sigzeit::sim::run(options);
  // Machine-file messages go to the error stream, which keeps standard output to the status lines
  // and the screen.
  std::cerr << result.diagnostics;
  if (show_status) {
    for (const auto& line : result.status) {
      std::cout << '[' << clock_text(line.at_ms) << "] " << line.text << '\n';
    }
  }
  std::cout << result.screen.text();
  // The status is 0 whether the program ended by itself or was stopped at the time limit;
  // result.ended is not consulted.
  return 0;
}
