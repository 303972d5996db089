// sigzeit.conf beside the program: what stands behind each COM port, one "COMn = ..." line
// per port, "#" comments. The one place that turns it into backends.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices.h"

namespace sigzeit::pc {

// Opens a real serial device ("/dev/ttyUSB0"). A device that cannot be opened should still
// give a backend, one that reads as a port without a UART; a null result leaves the port
// absent with a message. The headless runner passes one that opens nothing.
using DeviceOpener = std::function<std::shared_ptr<SerialBackend>(const std::string& device)>;

struct MachineConfig {
  std::array<std::shared_ptr<SerialBackend>, 4> com{};  // null: the port is absent
  // "NTPSHM = unit [line=CTS|DSR|RI|DCD] [invert]": the time service's shared-memory unit and
  // the modem line it decodes (pulse = line active unless invert).
  std::optional<int> ntpshm_unit;
  std::uint8_t ntpshm_line = msr::cts;
  bool ntpshm_invert = false;
  // One message per line that could not be understood: file, line number, what is wrong.
  std::vector<std::string> messages;
};

// Reads the file; without it COM1 is the built-in simulated receiver and COM2-COM4 are absent.
// Files it names (replay, record=) are taken relative to the file's directory.
MachineConfig load_machine_file(const std::filesystem::path& file, const Timebase& time,
                                const DeviceOpener& open_device);
// The same from text already read (file_name only names it in messages); relative file names
// in it are taken relative to base_dir, by default the current directory.
MachineConfig parse_machine_file(const std::string& text, const std::string& file_name,
                                 const Timebase& time, const DeviceOpener& open_device,
                                 const std::filesystem::path& base_dir = {});

}  // namespace sigzeit::pc
