/*
 * Gives tests their files and expected results. Text is turned into bytes and files are opened in
 * binary mode, so CR LF reaches the disk unchanged. A screen check renders the screen to text,
 * finds its file through screen_path, and then either rewrites that file or compares the two.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "platform/sim/harness.h"

namespace sigzeit::test {

ScratchDir::ScratchDir() {
  std::random_device rd;
  for (;;) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("sigzeit-test-" + std::to_string(rd()) + std::to_string(rd()));
    // The result is false when the directory already exists, and the loop then draws a new name;
    // other errors throw. So path_ is a directory made here, which the destructor may delete with
    // its contents.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Without owner rights on the directory remove_all could not empty it, so they are added back
  // first. Errors go into ec because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

void write_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::filesystem::path& file, const std::string& text) {
  write_file(file, bytes_of(text));
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> settings(int co, int pi, std::uint8_t low, std::uint8_t high) {
  auto b = bytes_of("CO=" + std::to_string(co) + "\r\nPI=" + std::to_string(pi) + "\r\n");
  // The centres follow as raw bytes, not digits: 100 is the single byte 0x64, with no line end
  // after it.
  b.push_back(low);
  b.push_back(high);
  return b;
}

std::int64_t utc_seconds(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2024 is 124 and 2. timegm reads the
  // fields as UTC, whatever the local time zone.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return static_cast<std::int64_t>(timegm(&tm));
}

std::filesystem::path captures_dir() {
  return SIGZEIT_CAPTURES;
}

bool have_captures() {
  std::error_code ec;
  return std::filesystem::exists(captures_dir() / "dcf77_120s.sr", ec);
}

std::filesystem::path screen_path(const std::string& folder, const std::string& name) {
  return std::filesystem::path(SIGZEIT_TEST_DIR) / folder / "screens" / (name + ".txt");
}

::testing::AssertionResult matches_screen(const pc::Screen& screen, const std::string& folder,
                                          const std::string& name) {
  const std::string actual = sim::screen_file(screen);
  const auto file = screen_path(folder, name);
  // Being set is enough, even to an empty value.
  if (std::getenv("SIGZEIT_UPDATE_SCREENS") != nullptr) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << actual;
    return ::testing::AssertionSuccess();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "no expected screen " << file << "\n" << actual;
  const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (expected == actual) return ::testing::AssertionSuccess();
  // Name the first row that differs.
  std::istringstream e(expected), a(actual);
  std::string el, al;
  int line = 0;
  while (true) {
    const bool ge = static_cast<bool>(std::getline(e, el));
    const bool ga = static_cast<bool>(std::getline(a, al));
    ++line;
    if (!ge && !ga) break;
    // ge != ga catches an extra empty row at the end of one text, where both strings are empty and
    // compare equal.
    if (el != al || ge != ga)
      return ::testing::AssertionFailure() << file << " line " << line << "\n expected: [" << el
                                           << "]\n   actual: [" << al << "]\n full screen:\n"
                                           << actual;
  }
  // Reached when the rows agree but the texts do not, as when only one of them ends in a newline.
  return ::testing::AssertionFailure() << file << " differs";
}

}  // namespace sigzeit::test
