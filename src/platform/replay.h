// Recorded receiver lines played back behind a COM port: readers for sigrok session files and
// for plain "time_ms level" traces, and the backend that replays one on the machine's time.
// Depends on libzip for the sigrok files; knows nothing of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices.h"

namespace sigzeit::pc {

// A recorded line: its level at time 0 and the times (microseconds from the start of the
// recording, ascending, > 0) at which it changed; each change flips the level.
struct LineRecording {
  bool initial = false;
  std::vector<std::int64_t> changes_us;
  bool operator==(const LineRecording&) const = default;
};

// Level of the recording at t_us; before 0 the initial level, after the last change the level
// it left.
bool level_at(const LineRecording& recording, std::int64_t t_us);

// A sigrok session file (format version 1 or 2). channel: a probe name or a 1-based probe
// number; empty takes probe 1. On failure returns false and sets error to a German message
// that quotes the file or the word.
bool read_sigrok(const std::filesystem::path& file, const std::string& channel,
                 LineRecording& recording, std::string& error);

// A trace of "time_ms level" lines (level 0 or 1, "#" comments, optionally a last line
// "time_ms end"); the first line gives the level at the start. file_name names it in errors,
// which give the line number.
bool parse_trace(const std::string& text, const std::string& file_name, LineRecording& recording,
                 std::string& error);
bool read_trace(const std::filesystem::path& file, LineRecording& recording, std::string& error);

struct ReplayOptions {
  std::uint8_t line = msr::cts;  // the modem line the recording drives
  bool invert = false;           // the line is up while the recording is low
};

// Plays the recording from the moment it is made, on time.now_us(). RTS and DTR are ignored:
// the recording is of a powered receiver.
std::shared_ptr<SerialBackend> make_replay(LineRecording recording, const ReplayOptions& options,
                                           const Timebase& time);

}  // namespace sigzeit::pc
