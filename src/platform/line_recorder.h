// Records one modem-status line of a COM port as a "time_ms level" trace while the program
// reads it. Wraps any serial backend; knows nothing of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "devices.h"

namespace sigzeit::pc {

// A backend that passes everything to inner and writes each change of line (an msr:: bit)
// that its lines() calls see to file, with the time in ms since it was made ("%.3f %d"); the
// first line is the level at the start, the last "time_ms end". The file is created or
// truncated, never followed through a symbolic link. Null and a German error quoting the
// file when it cannot be opened.
std::shared_ptr<SerialBackend> make_line_recorder(std::shared_ptr<SerialBackend> inner,
                                                  std::uint8_t line,
                                                  const std::filesystem::path& file,
                                                  const Timebase& time, std::string& error);

}  // namespace sigzeit::pc
