// Small helpers the tests share: a scratch directory with a settings file, file bytes, and
// expected screens kept as text files beside the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"

namespace sigzeit::test {

// A fresh empty directory below the system's temporary directory, removed on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> bytes_of(const std::string& text);
void write_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
void write_file(const std::filesystem::path& file, const std::string& text);
std::vector<std::uint8_t> read_file(const std::filesystem::path& file);

// The default settings file: CO=1, PI=0, CR LF, then the centres low and high.
std::vector<std::uint8_t> settings(int co = 1, int pi = 0, std::uint8_t low = 100,
                                   std::uint8_t high = 200);

// UTC seconds since 1970 of a date and time, by the C library (independent of the program's
// own calendar arithmetic).
std::int64_t utc_seconds(int year, int month, int day, int hour, int minute);

// The recorded receiver captures kept beside the repository (../shared/captures). A clone
// without them skips the tests that replay them.
std::filesystem::path captures_dir();
bool have_captures();

// Path of an expected screen: tests/<folder>/screens/<name>.txt
std::filesystem::path screen_path(const std::string& folder, const std::string& name);
// Compares a screen with its expected file. When SIGZEIT_UPDATE_SCREENS is set in the
// environment the file is (re)written instead and the comparison passes.
::testing::AssertionResult matches_screen(const pc::Screen& screen, const std::string& folder,
                                          const std::string& name);

}  // namespace sigzeit::test
