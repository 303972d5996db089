// Runs the whole program on the simulated PC in virtual time: minutes of signal pass in
// milliseconds. Used by the tests, the benchmark and the headless runner.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/devices.h"
#include "platform/time_service.h"

namespace sigzeit::sim {

// A key pressed at a virtual time, or (with after_text) once the screen shows that text and
// that time has passed. Keys are pressed in the order given.
struct ScriptedKey {
  std::int64_t at_ms = 0;
  std::string after_text;  // UTF-8, as the screen shows it
  std::uint8_t code = 0;   // the byte getch returns (the scan code for an extended key)
  bool extended = false;   // delivered as 0 and then code
};
ScriptedKey key_at(std::int64_t at_ms, std::uint8_t code);
ScriptedKey extended_key_at(std::int64_t at_ms, std::uint8_t scan_code);
ScriptedKey key_when(const std::string& text, std::uint8_t code);
ScriptedKey extended_key_when(const std::string& text, std::uint8_t scan_code);

struct SpeakerEvent {
  std::int64_t at_us = 0;
  bool on = false;
  bool operator==(const SpeakerEvent&) const = default;
};
struct ClockEvent {
  std::int64_t at_us = 0;
  bool is_date = false;  // false: settime with t, true: setdate with d
  time t{};
  date d{};
};
struct StatusLine {
  std::int64_t at_ms = 0;  // virtual time at which row 25 was written
  std::string text;        // row 25 as UTF-8
};

// Makes what stands behind a COM port; it may read the machine's time.
using BackendFactory = std::function<std::shared_ptr<pc::SerialBackend>(const pc::Timebase&)>;

struct Options {
  std::filesystem::path dir;  // the program's directory (SIGZEIT.INI, sigzeit.conf)
  std::optional<std::filesystem::path> current_dir;  // default: dir
  std::string path_variable;                         // PATH as the program sees it
  bool program_in_dir = true;                        // the program file "sigzeit" lies in dir
  std::vector<ScriptedKey> keys;
  std::int64_t limit_ms = 60'000;      // virtual time after which the run stops
  std::int64_t extra_us_per_pass = 0;  // a slow PC: added to every delay(1)
  // The system clock at power-on: 2027-01-01 00:00 UTC.
  std::int64_t start_utc_us = 1'798'761'600'000'000;
  bool clock_refuses = false;  // settime/setdate report that nothing was set
  // COM1-COM4. When any is set, these stand behind the ports and the machine file is not read;
  // otherwise the machine file in dir decides (without one, COM1 is the simulated receiver).
  std::array<BackendFactory, 4> com{};
  // The time service on the simulated PC: its samples are collected in the result instead of
  // going to shared memory. Also switched on by the machine file's NTPSHM line.
  std::optional<pc::TimeServiceSetup> time_service;
  std::function<void()> each_pass;  // at every delay(1) and each 1 ms of a key wait; test probes
  // What runs on the PC: the program's main unless a test runs a piece of it. The globals are
  // zeroed before it starts.
  std::function<void()> program;
};

struct Result {
  bool ended = false;  // the program's main returned (false: time limit or a key that never came)
  std::int64_t end_ms = 0;
  pc::Screen screen{};
  std::vector<SpeakerEvent> speaker;         // every switch of the tone
  std::vector<ClockEvent> clock;             // every settime and setdate
  std::vector<StatusLine> status;            // row 25 each time it was written
  std::string diagnostics;                   // machine-file messages, one per line
  std::vector<pc::TimeSample> time_samples;  // what the time service would have written
};

Result run(const Options& options);

// Expected screens as readable text: the 25 rows of text, then 25 rows of text colours (one
// hex digit per cell) and 25 rows of background colours (one digit 0-7 per cell), each block
// headed by a line "-- text", "-- colour", "-- background".
std::string screen_file(const pc::Screen& screen);

}  // namespace sigzeit::sim
