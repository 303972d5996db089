// Runs the program on a freshly built simulated PC and collects what it did. Leaves nothing
// behind: every run builds its own devices and uninstalls its machine.
#include "platform/sim/harness.h"

#include <string_view>

#include "control/globals.h"
#include "platform/machine.h"
#include "platform/machine_file.h"
#include "platform/sim/recorders.h"
#include "platform/sim/scripted_keys.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/virtual_time.h"

namespace sigzeit::sim {

// The empty text means that only the time counts. The braces follow the field order of
// ScriptedKey: at_ms, after_text, code, extended.
ScriptedKey key_at(std::int64_t at_ms, std::uint8_t code) {
  return {at_ms, {}, code, false};
}
ScriptedKey extended_key_at(std::int64_t at_ms, std::uint8_t scan_code) {
  return {at_ms, {}, scan_code, true};
}
// Time 0 has always passed, so the text on the screen alone decides when the key comes.
ScriptedKey key_when(const std::string& text, std::uint8_t code) {
  return {0, text, code, false};
}
ScriptedKey extended_key_when(const std::string& text, std::uint8_t scan_code) {
  return {0, text, scan_code, true};
}

namespace {

// What stands behind a serial device on the simulated PC: nothing that answers.
class AbsentDevice : public pc::SerialBackend {
 public:
  // No modem line is ever up, so a port with this behind it sees a steady, silent line.
  std::uint8_t lines() override { return 0; }
  void set_control(bool, bool) override {}
  void set_line(const pc::LineSettings&) override {}
  bool answers() override { return false; }
};

// Removes trailing spaces only. "AB  " has its last other character at index 1 and is cut from
// index 2; a text of nothing but spaces has none and is cut from 0, which leaves it empty.
std::string trimmed(std::string text) {
  const std::size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Runs at every pass: notes each write of row 25 and calls the test's probe. Costs one
// counter read per pass while row 25 stays as it is.
class PassProbe : public PassObserver {
 public:
  // Keeps references only, so the console, the time, the function and the vector must outlive the
  // probe. Starting from the present generation leaves out whatever was written to row 25 before
  // the probe was made.
  PassProbe(const pc::Console& console, const VirtualTime& time,
            const std::function<void()>& each_pass, std::vector<StatusLine>& status)
      : console_(console),
        time_(time),
        each_pass_(each_pass),
        status_(status),
        seen_(console.row_generation(pc::screen_rows)) {}

  // The status is noted first, so a test's probe already finds the current row 25 in the list.
  void on_pass() override {
    look_at_status();
    if (each_pass_) each_pass_();
  }

  void look_at_status() {
    // Compares generations, not texts: rewriting the same text still gives a new entry, while
    // several writes between two looks give one entry with the last text.
    const std::uint64_t generation = console_.row_generation(pc::screen_rows);
    if (generation == seen_) return;
    seen_ = generation;
    status_.push_back({time_.now_ms(), trimmed(console_.snapshot().row_text(pc::screen_rows))});
  }

 private:
  const pc::Console& console_;
  const VirtualTime& time_;
  const std::function<void()>& each_pass_;
  std::vector<StatusLine>& status_;
  std::uint64_t seen_ = 0;
};

// Keeps the machine installed exactly as long as the run lasts, also when the program throws.
struct Installed {
  // The destructor also runs while an exception unwinds the stack. Copying is forbidden because
  // the end of a copy would uninstall the machine in the middle of the run.
  explicit Installed(pc::Machine& m) { pc::install(&m); }
  ~Installed() { pc::install(nullptr); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
};

// Returns the time service the machine file asks for.
std::optional<pc::TimeServiceSetup> attach_ports(const Options& options, pc::Machine& machine,
                                                 const VirtualTime& time, Result& result) {
  // One factory is enough to keep the machine file out of play, and with it any time service the
  // file asks for.
  bool given = false;
  for (const auto& factory : options.com) given = given || static_cast<bool>(factory);
  if (given) {
    for (int i = 0; i < 4; ++i) {
      const auto& factory = options.com[static_cast<std::size_t>(i)];
      if (!factory) continue;
      // Array index 0 is COM1. A factory may return null; its port then gets nothing attached.
      if (auto backend = factory(time)) machine.attach_com(i + 1, std::move(backend));
    }
    return std::nullopt;
  }
  // Every serial device the machine file has opened through this becomes an AbsentDevice, so a
  // simulated run does not touch the hardware of the computer it runs on.
  const pc::DeviceOpener open_nothing = [](const std::string&) {
    return std::make_shared<AbsentDevice>();
  };
  pc::MachineConfig config =
      pc::load_machine_file(options.dir / "sigzeit.conf", time, open_nothing);
  for (const std::string& message : config.messages) result.diagnostics += message + "\n";
  for (int i = 0; i < 4; ++i) {
    auto& backend = config.com[static_cast<std::size_t>(i)];
    if (backend) machine.attach_com(i + 1, std::move(backend));
  }
  if (!config.ntpshm_unit) return std::nullopt;
  return pc::TimeServiceSetup{*config.ntpshm_unit, config.ntpshm_line, config.ntpshm_invert};
}

}  // namespace

Result run(const Options& options) {
  Result result;
  // Locals are destroyed in reverse order, so the machine goes before the time, speaker, clock,
  // host and keys that it was built with.
  VirtualTime time(options.limit_ms, options.extra_us_per_pass, options.start_utc_us);
  SpeakerRecorder speaker(time);
  ClockRecorder clock(time, options.clock_refuses);
  SimHost host(options.dir, options.current_dir, options.path_variable, options.program_in_dir);
  ScriptedKeys keys(options.keys, time);
  pc::Machine machine(time, speaker, clock, host, keys);
  // The keys exist before the machine because its constructor takes them, but the console they
  // watch belongs to the machine; hence this separate step.
  keys.watch(machine.console);
  machine.console.reset();
  const auto from_file = attach_ports(options, machine, time, result);
  // A time service set in the options wins over the one from the machine file.
  const auto service_setup = options.time_service ? options.time_service : from_file;
  pc::TimeService service([&result](const pc::TimeSample& s) { result.time_samples.push_back(s); });
  // Stays empty without a setup; the machine then gets no watcher and time_samples remains empty.
  std::optional<pc::LineWatch> watch;
  if (service_setup) {
    watch.emplace(service, time, *service_setup);
    machine.watch_msr(&*watch);
  }

  // Made after the console reset, so the reset does not show up as a status line.
  PassProbe probe(machine.console, time, options.each_pass, result.status);
  time.set_observer(&probe);
  {
    Installed installed(machine);
    // The globals outlive a run within the same process; without this a second run would start
    // with what the first one left.
    globals_zero();
    try {
      if (options.program) {
        options.program();
      } else {
        sigzeit::main();
      }
      // Reached only when the program returns by itself. SimulationEnd is the one exception turned
      // into a result; others leave run, and Installed still uninstalls the machine.
      result.ended = true;
    } catch (const pc::SimulationEnd&) {
      result.ended = false;
    }
    // Catches a write to row 25 made after the last pass, for instance just before the program
    // returned.
    probe.look_at_status();
  }
  // The time and the machine were declared before the probe and the watch and so live longer;
  // their pointers are taken back before the two are destroyed.
  time.set_observer(nullptr);
  machine.watch_msr(nullptr);

  result.end_ms = time.now_ms();
  result.screen = machine.console.snapshot();
  result.speaker = speaker.events();
  result.clock = clock.events();
  return result;
}

}  // namespace sigzeit::sim
