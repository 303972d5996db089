// Inputs found by fuzzing the sigrok reader, kept as regression tests. Needs libzip to build the
// capture files.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/replay.h"
#include "support/test_support.h"

namespace sigzeit::pc {
namespace {

void write_capture(const std::filesystem::path& file, const std::string& metadata,
                   const std::string& samples, const std::string& samples_name = "logic-1-1") {
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  // libzip reads the members at zip_close, so they must live until then.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"version", "2"}, {"metadata", metadata}, {samples_name, samples}};
  for (const auto& [name, data] : members) {
    zip_source_t* source = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Above 1 MHz a sample can fall in the first microsecond: a change there must not be placed at
// 0 us, where the recording's start level holds, and the line must end where the samples end.
TEST(SigrokFastRate, NoChangeAtTheStartOfTheRecording) {
  test::ScratchDir dir;
  const auto file = dir / "fast.sr";
  // 2 MHz, one byte per sample, probe 1: 0 at 0 us, 1 at 0.5 us, 0 at 1 us, 1 at 1.5 us.
  write_capture(file, "[device 1]\nsamplerate = 2 MHz\nunitsize = 1\n",
                std::string("\x00\x01\x00\x01", 4));
  LineRecording r;
  std::string error;
  ASSERT_TRUE(read_sigrok(file, "", r, error)) << error;
  for (std::size_t k = 0; k < r.changes_us.size(); ++k) {
    EXPECT_GT(r.changes_us[k], 0) << "change " << k;
    if (k > 0) {
      EXPECT_GE(r.changes_us[k], r.changes_us[k - 1]) << "change " << k;
    }
  }
  EXPECT_TRUE(level_at(r, 10));  // up after the last sample
}

// A damaged metadata whose capture file name starts with a zero byte, in an archive that holds a
// member without a name: the reader must give up instead of looking for parts forever.
TEST(SigrokDamagedName, CaptureNameWithAZeroByteEnds) {
  test::ScratchDir dir;
  const auto file = dir / "damaged.sr";
  write_capture(file, std::string("[device 1]\nsamplerate = 1 kHz\ncapturefile = \0\n", 46), "\x01",
                "");
  EXPECT_EXIT(
      {
        ::alarm(5);  // a reader that loops is ended by SIGALRM
        LineRecording r;
        std::string error;
        std::_Exit(read_sigrok(file, "", r, error) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sigzeit::pc
