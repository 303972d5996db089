// The line recorder: what it writes for the changes it sees, that its trace reads back as the
// same line, when it reaches the file, and the files it refuses.
#include "platform/line_recorder.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/replay.h"
#include "platform/test_serial.h"
#include "support/test_support.h"

namespace sigzeit::pc {
namespace {

struct SetTime : Timebase {
  void delay_ms(unsigned ms) override { now += std::int64_t{ms} * 1000; }
  std::int64_t now_us() const override { return now; }
  std::int64_t utc_us() const override { return now; }
  std::int64_t now = 0;
};

std::string text_of(const std::filesystem::path& file) {
  const auto b = test::read_file(file);
  return std::string(b.begin(), b.end());
}

class LineRecorderTest : public ::testing::Test {
 protected:
  std::shared_ptr<SerialBackend> make(std::uint8_t line = msr::cts) {
    std::string error;
    auto r = make_line_recorder(inner, line, file, time, error);
    EXPECT_NE(r, nullptr) << error;
    return r;
  }
  // Sets the inner lines at t_us and reads them through the recorder as the UART would.
  void at(SerialBackend& r, std::int64_t t_us, std::uint8_t lines) {
    time.now = t_us;
    inner->lines_up = lines;
    EXPECT_EQ(r.lines(), lines);
  }

  test::ScratchDir dir;
  std::filesystem::path file = dir / "aufnahme.txt";
  SetTime time;
  std::shared_ptr<TestSerial> inner = std::make_shared<TestSerial>();
};

TEST_F(LineRecorderTest, WritesEachChangeOfItsLine) {
  time.now = 2'000'000;  // the recording counts from when it is made
  inner->lines_up = msr::cts;
  {
    auto r = make();
    at(*r, 2'000'500, msr::cts);
    at(*r, 2'091'449, 0);
    at(*r, 2'100'000, msr::dsr);  // another line: not recorded
    at(*r, 3'000'050, msr::cts | msr::dsr);
    at(*r, 3'000'051, msr::cts);
    time.now = 3'500'000;
  }
  EXPECT_EQ(text_of(file), "0.000 1\n91.449 0\n1000.050 1\n1500.000 end\n");
}

TEST_F(LineRecorderTest, RecordsTheNamedLineOnly) {
  {
    auto r = make(msr::dcd);
    at(*r, 1000, msr::cts);
    at(*r, 2000, msr::dcd);
    at(*r, 3000, msr::cts | msr::ri);
  }
  EXPECT_EQ(text_of(file), "0.000 0\n2.000 1\n3.000 0\n3.000 end\n");
}

TEST_F(LineRecorderTest, TraceReadsBackAsTheSameLine) {
  LineRecording original{false, {}};
  for (std::int64_t t = 1; t <= 300; ++t) original.changes_us.push_back(t * 997'123 + t % 7);
  {
    auto r = make();
    for (std::int64_t t = 0; t <= 301'000'000; t += 1000) {
      time.now = t;
      inner->lines_up = level_at(original, t) ? msr::cts : 0;
      r->lines();
    }
  }
  LineRecording back;
  std::string error;
  ASSERT_TRUE(read_trace(file, back, error)) << error;
  // Sampled every 1 ms, each change is seen at the first sample at or after it.
  ASSERT_EQ(back.changes_us.size(), original.changes_us.size());
  EXPECT_EQ(back.initial, original.initial);
  for (std::size_t k = 0; k < back.changes_us.size(); ++k) {
    EXPECT_EQ(back.changes_us[k], (original.changes_us[k] + 999) / 1000 * 1000) << k;
  }
}

TEST_F(LineRecorderTest, ReachesTheFileWithinASecond) {
  auto r = make();
  at(*r, 100'000, msr::cts);
  at(*r, 900'000, msr::cts);
  EXPECT_EQ(text_of(file), "");  // still in memory
  at(*r, 1'000'000, msr::cts);
  EXPECT_EQ(text_of(file), "0.000 0\n100.000 1\n");
  at(*r, 1'200'000, 0);
  at(*r, 2'300'000, 0);
  EXPECT_EQ(text_of(file), "0.000 0\n100.000 1\n1200.000 0\n");
}

TEST_F(LineRecorderTest, PassesEverythingElseOn) {
  auto r = make();
  inner->answering = false;
  inner->received = {0x55};
  r->set_control(true, false);
  r->set_line({300, 8, 'N', 1});
  EXPECT_FALSE(r->answers());
  EXPECT_EQ(r->receive(), 0x55);
  EXPECT_EQ(r->receive(), -1);
  EXPECT_TRUE(inner->rts);
  EXPECT_FALSE(inner->dtr);
  EXPECT_EQ(inner->settings, (std::vector<LineSettings>{{300, 8, 'N', 1}}));
}

TEST_F(LineRecorderTest, OverwritesAnOldRecording) {
  test::write_file(file, std::string(5000, 'x'));
  make().reset();
  EXPECT_EQ(text_of(file), "0.000 0\n0.000 end\n");
}

TEST_F(LineRecorderTest, RefusesFilesItCannotOpen) {
  std::filesystem::create_symlink(dir / "ziel.txt", dir / "link.txt");
  const std::filesystem::path cases[] = {dir / "fehlt" / "a.txt", dir / "link.txt", dir.path()};
  for (const auto& bad : cases) {
    std::string error;
    EXPECT_EQ(make_line_recorder(inner, msr::cts, bad, time, error), nullptr) << bad;
    EXPECT_EQ(error, "»" + bad.string() + "« lässt sich nicht zum Schreiben öffnen");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "ziel.txt"));  // the link was not followed
}

}  // namespace
}  // namespace sigzeit::pc
