// Fuzz target: SIGZEIT.INI with arbitrary contents, read by auslesen and rewritten by
// schreiben and schreiben1 on the simulated PC. The file must keep its length, and only the two
// digits and the last two bytes may change, and only after a successful read; what is written
// is read back from the same places.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "control/program.h"
#include "platform/sim/harness.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("sigzeit-fuzz-ini-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void fail(const char* what, std::size_t offset) {
  std::fprintf(stderr, "settings file: %s (offset %zu)\n", what, offset);
  std::abort();
}

// Four values taken from the input, so that the writers put something new into the file.
std::uint32_t mix(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path ini = scratch_dir() / "SIGZEIT.INI";
  const std::string before(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(ini, std::ios::binary | std::ios::trunc);
    out.write(before.data(), static_cast<std::streamsize>(before.size()));
  }
  const std::uint32_t v = mix(data, size);

  bool read_ok = false;
  bool same_after_rewrite = true;  // writing back what was read leaves every byte
  bool reread_ok = false;
  long digit_co = -1, digit_pi = -1;
  std::uint8_t new_co = 0, new_pi = 0, new_low = 0, new_high = 0;
  sigzeit::sim::Options options;
  options.dir = scratch_dir();
  options.limit_ms = 1000;
  options.keys = {sigzeit::sim::key_at(0, 13)};                           // for the message's getch
  options.com[0] = [](const sigzeit::pc::Timebase&) { return nullptr; };  // no receiver needed
  options.program = [&] {
    if (sigzeit::auslesen() != 0) return;
    read_ok = true;
    digit_co = sigzeit::stelle_co - 1;
    digit_pi = sigzeit::stelle_pi - 1;
    sigzeit::schreiben();
    sigzeit::schreiben1();
    same_after_rewrite = read_all(ini) == before;
    sigzeit::co = new_co = static_cast<std::uint8_t>(v);
    sigzeit::pi = static_cast<std::int8_t>(new_pi = static_cast<std::uint8_t>(v >> 8));
    sigzeit::low_m = new_low = static_cast<std::uint8_t>(v >> 16);
    sigzeit::high_m = new_high = static_cast<std::uint8_t>(v >> 24);
    sigzeit::schreiben();
    sigzeit::schreiben1();
    // Read again, the file gives what was written, from the same places.
    reread_ok = sigzeit::auslesen() == 0 && sigzeit::co == new_co &&
                static_cast<std::uint8_t>(sigzeit::pi) == new_pi && sigzeit::low_m == new_low &&
                sigzeit::high_m == new_high && sigzeit::stelle_co - 1 == digit_co &&
                sigzeit::stelle_pi - 1 == digit_pi;
  };
  const sigzeit::sim::Result result = sigzeit::sim::run(options);
  if (!result.ended) fail("the program did not return", 0);
  if (!same_after_rewrite) fail("writing back the values read changed the file", 0);
  if (read_ok && !reread_ok) fail("reading the written file gave other values", 0);

  const std::string after = read_all(ini);
  if (after.size() != before.size()) fail("the file changed its length", after.size());
  std::string expected = before;
  if (read_ok) {
    if (digit_co < 0 || digit_co + 2 >= static_cast<long>(size) || digit_pi < 0 ||
        digit_pi + 2 >= static_cast<long>(size)) {
      fail("a digit outside the file or among the last two bytes", 0);
    }
    expected[static_cast<std::size_t>(digit_co)] = static_cast<char>(new_co + 48);
    expected[static_cast<std::size_t>(digit_pi)] = static_cast<char>(new_pi + 48);
    expected[size - 2] = static_cast<char>(new_low);
    expected[size - 1] = static_cast<char>(new_high);
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (after[i] != expected[i])
      fail(read_ok ? "unexpected byte" : "changed after a failed read", i);
  }
  return 0;
}
