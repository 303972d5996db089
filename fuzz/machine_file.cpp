// Fuzz target: sigzeit.conf with arbitrary text. Every message must name the file and the line,
// a port gets at most one backend, and no real device is ever opened. Files named in the text
// stay inside a scratch directory.
#include "platform/machine_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/test_serial.h"

namespace {

namespace fs = std::filesystem;

class FixedTime : public sigzeit::pc::Timebase {
 public:
  void delay_ms(unsigned) override {}
  std::int64_t now_us() const override { return 0; }
  std::int64_t utc_us() const override { return 1'798'761'600'000'000; }
};

const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("sigzeit-fuzz-conf-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Replays read files and recorders create them: only names inside the scratch directory are
// let through, so a run never reads a device or writes outside it.
bool stays_inside(const std::string& text) {
  const std::string l = lower(text);
  if (l.find("replay") == std::string::npos && l.find("record") == std::string::npos) return true;
  return l.find('/') == std::string::npos && l.find("..") == std::string::npos &&
         l.find('~') == std::string::npos;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "machine file: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!stays_inside(text)) return -1;  // not kept in the corpus

  FixedTime time;
  int opened = 0;
  const sigzeit::pc::DeviceOpener opener = [&opened](const std::string& device) {
    if (device.rfind("/dev/", 0) != 0) fail("opener asked for \"" + device + "\"");
    ++opened;
    auto port = std::make_shared<sigzeit::pc::TestSerial>();
    port->answering = false;
    return port;
  };
  const bool records = lower(text).find("record") != std::string::npos;
  sigzeit::pc::MachineConfig config =
      sigzeit::pc::parse_machine_file(text, "sigzeit.conf", time, opener, scratch_dir());

  const std::string prefix = "sigzeit.conf, Zeile ";
  for (const std::string& message : config.messages) {
    if (message.compare(0, prefix.size(), prefix) != 0) fail("message \"" + message + "\"");
  }
  const int backends = static_cast<int>(std::count_if(config.com.begin(), config.com.end(),
                                                      [](const auto& b) { return b != nullptr; }));
  if (opened > 4) fail(std::to_string(opened) + " devices opened for four ports");
  // Every opened device that did not become a port's backend was refused with a message.
  if (opened > backends + static_cast<int>(config.messages.size())) {
    fail(std::to_string(opened) + " devices opened, " + std::to_string(backends) + " backends");
  }
  for (int port = 1; port <= 4; ++port) {  // a backend only for a port that a line names
    if (config.com[static_cast<std::size_t>(port - 1)] &&
        lower(text).find("com" + std::to_string(port)) == std::string::npos) {
      fail("COM" + std::to_string(port) + " has a backend but no line");
    }
  }
  if (config.ntpshm_unit && (*config.ntpshm_unit < 0 || *config.ntpshm_unit > 255)) {
    fail("NTPSHM unit " + std::to_string(*config.ntpshm_unit));
  }
  if (records) {
    config = {};  // closes the recorders' files before they are removed
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch_dir(), ec)) fs::remove_all(entry, ec);
  }
  return 0;
}
