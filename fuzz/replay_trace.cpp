// Fuzz target: a "time_ms level" trace with arbitrary text. A trace that is taken must give
// changes after time 0 in ascending order; one that is refused must say why, with its line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sigzeit::pc::LineRecording recording;
  std::string error;
  if (!sigzeit::pc::parse_trace(text, "trace.txt", recording, error)) {
    if (error.find("»trace.txt«") != 0) {
      std::fprintf(stderr, "trace: message \"%s\"\n", error.c_str());
      std::abort();
    }
    return 0;
  }
  const auto& c = recording.changes_us;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] <= 0 || (i > 0 && c[i] <= c[i - 1])) {
      std::fprintf(stderr, "trace: change %zu at %lld us\n", i, static_cast<long long>(c[i]));
      std::abort();
    }
  }
  return 0;
}
