// Fuzz target: sigrok session files. An input that starts like a zip archive is read as the
// file itself; any other is cut at the bytes FF 00 FF into channel, version, metadata and pairs of
// member name and contents, and packed into an archive first, so that the reader's own checks
// are reached past the archive's checksums. A file that is taken must give changes after
// time 0 in ascending order; one that is refused must say why.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/replay.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch_file() {
  static const fs::path file =
      fs::temp_directory_path() / ("sigzeit-fuzz-" + std::to_string(::getpid()) + ".sr");
  return file;
}

const std::string separator("\xff\x00\xff", 3);  // seldom in text or in samples

std::vector<std::string> parts_of(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t cut = text.find(separator, begin);
    parts.push_back(text.substr(begin, cut == std::string::npos ? cut : cut - begin));
    if (cut == std::string::npos) return parts;
    begin = cut + separator.size();
  }
}

bool add_member(zip_t* z, const std::string& name, const std::string& contents) {
  zip_source_t* source = zip_source_buffer(z, contents.data(), contents.size(), 0);
  if (source == nullptr) return false;
  const zip_int64_t index = zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  return true;
}

// Packs the members; false when libzip will not take them (then the input is skipped).
bool pack(const std::vector<std::string>& parts) {
  int error = 0;
  zip_t* z = zip_open(scratch_file().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) return false;
  bool ok = parts.size() < 2 || add_member(z, "version", parts[1]);
  if (ok && parts.size() >= 3) ok = add_member(z, "metadata", parts[2]);
  for (std::size_t i = 3; ok && i + 1 < parts.size(); i += 2) {
    ok = !parts[i].empty() && add_member(z, parts[i], parts[i + 1]);
  }
  if (!ok || zip_close(z) != 0) {
    zip_discard(z);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string channel;
  fs::remove(scratch_file());
  if (input.compare(0, 4, "PK\x03\x04") == 0) {
    std::ofstream(scratch_file(), std::ios::binary)
        .write(input.data(), static_cast<std::streamsize>(size));
  } else {
    const std::vector<std::string> parts = parts_of(input);
    channel = parts[0];
    if (!pack(parts)) return -1;
  }
  sigzeit::pc::LineRecording recording;
  std::string error;
  if (!sigzeit::pc::read_sigrok(scratch_file(), channel, recording, error)) {
    if (error.empty()) {
      std::fprintf(stderr, "sigrok: refused without a message\n");
      std::abort();
    }
    return 0;
  }
  const auto& c = recording.changes_us;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] <= 0 || (i > 0 && c[i] < c[i - 1])) {
      std::fprintf(stderr, "sigrok: change %zu at %lld us\n", i, static_cast<long long>(c[i]));
      std::abort();
    }
  }
  return 0;
}
