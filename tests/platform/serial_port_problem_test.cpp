// The line that names a serial device which does not answer at the start, shown before the
// first page. Only files in a temporary directory are looked at; no device is opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/linux_pc.h"

namespace sigzeit::pc::linux_pc {
namespace {

struct FixedPort final : SerialBackend {
  explicit FixedPort(bool answering) : answering(answering) {}
  std::uint8_t lines() override { return 0; }
  void set_control(bool, bool) override {}
  void set_line(const LineSettings&) override {}
  bool answers() override { return answering; }
  bool answering;
};

TEST(SerialPortProblem, AnsweringPortNeedsNoLine) {
  FixedPort port(true);
  EXPECT_EQ(serial_port_problem("/dev/gibt-es-nicht-ttyUSB9", port), "");
}

TEST(SerialPortProblem, SilentPortIsNamedWithItsReason) {
  const auto dir = std::filesystem::temp_directory_path() / "sigzeit-serial-problem";
  std::filesystem::create_directories(dir);
  const auto plain_file = dir / "kein-tty";
  std::ofstream(plain_file) << "x";
  struct Case {
    const char* what;
    std::string device;
    std::string expected;
  };
  const Case cases[] = {
      {"missing device", (dir / "ttyUSB0").string(),
       "\u00BB" + (dir / "ttyUSB0").string() + "\u00AB gibt es nicht (Adapter eingesteckt?)"},
      {"present but no serial port", plain_file.string(),
       "\u00BB" + plain_file.string() + "\u00AB ist keine serielle Schnittstelle"},
  };
  for (const Case& c : cases) {
    FixedPort port(false);
    EXPECT_EQ(serial_port_problem(c.device, port), c.expected) << c.what;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sigzeit::pc::linux_pc
