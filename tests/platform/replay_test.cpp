// Recorded receiver lines: sigrok session files (real captures and tiny files built here),
// "time_ms level" traces with their errors, and playback behind a COM port.
#include "platform/replay.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace sigzeit::pc {
namespace {

// Set by the build. The directory may be missing, so a test that reads from it asks have_captures
// first and skips itself.
const std::filesystem::path captures = SIGZEIT_CAPTURES;

// A clock set by hand. Only differences matter to a replay, so a test may start it at any value.
struct SetTime : Timebase {
  void delay_ms(unsigned ms) override { now += std::int64_t{ms} * 1000; }
  std::int64_t now_us() const override { return now; }
  std::int64_t utc_us() const override { return 1'798'761'600'000'000 + now; }
  std::int64_t now = 0;
};

using Members = std::vector<std::pair<std::string, std::string>>;

// A zip with the given members, as sigrok writes its session files.
void write_zip(const std::filesystem::path& file, const Members& members) {
  // The ASSERT macros return from the function on failure, which they can do only in a function
  // that returns void. They end this helper but not the test that called it.
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : members) {
    // The last argument 0 leaves the buffer with the caller, and libzip reads it only at
    // zip_close. The loop therefore binds references into members, which outlives the call; a copy
    // made per round would be gone by then.
    zip_source_t* source = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Probe 1 is bit 0 of a sample and probe 2 is bit 1, so in the sample bytes 1 means PON and 2
// means DATA. The text ends inside the device section, so extra can name further probes there.
std::string metadata(const std::string& rate, int unit_size, int probes,
                     const std::string& extra = "") {
  std::string m = "[global]\nsigrok version = 0.5.1\n\n[device 1]\ncapturefile = logic-1\n";
  m += "total probes = " + std::to_string(probes) + "\nsamplerate = " + rate + "\n";
  m += "probe1 = PON\nprobe2 = DATA\nunitsize = " + std::to_string(unit_size) + "\n" + extra;
  return m;
}

// Builds the string value by value, because a literal turned into a std::string would end at its
// first zero byte.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s += static_cast<char>(v);
  return s;
}

TEST(SigrokCapture, TwentySecondsMatchTheirEdgeList) {
  if (!test::have_captures()) GTEST_SKIP() << "no captures in " << test::captures_dir();
  LineRecording from_sigrok, from_trace;
  std::string error;
  ASSERT_TRUE(read_sigrok(captures / "dcf77_20s.sr", "DATA", from_sigrok, error)) << error;
  ASSERT_TRUE(read_trace(captures / "dcf77_20s.edges.txt", from_trace, error)) << error;
  EXPECT_EQ(from_sigrok.initial, from_trace.initial);
  // Fatal, because the loop below indexes both lists with the same k.
  ASSERT_EQ(from_sigrok.changes_us.size(), from_trace.changes_us.size());
  // Two empty recordings would agree as well. A pulse has two changes, so 38 stands for 19 pulses.
  ASSERT_GE(from_sigrok.changes_us.size(), 38u);
  for (std::size_t k = 0; k < from_sigrok.changes_us.size(); ++k) {
    // One microsecond is allowed for different rounding in the two files.
    EXPECT_NEAR(from_sigrok.changes_us[k], from_trace.changes_us[k], 1) << "change " << k;
  }
  // Channel 2 by its number is the same channel.
  LineRecording by_number;
  ASSERT_TRUE(read_sigrok(captures / "dcf77_20s.sr", "2", by_number, error)) << error;
  EXPECT_EQ(by_number, from_sigrok);
}

// The expected recording is the start level followed by the times in microseconds at which the
// level flips.
struct SmallFile {
  const char* what;
  Members members;
  std::string channel;
  LineRecording expected;
};

TEST(SigrokFile, VersionsUnitSizesAndRates) {
  // At 1 kHz a sample lasts 1000 us. DATA is bit 1, so 0, 2, 2, 3, 1, 2 reads as 0 1 1 1 0 1 and
  // flips at samples 1, 4 and 5. At 200 kHz a sample lasts 5 us, and chunks join without a gap. In
  // the two-byte case HIGH is bit 1 of the second byte, and the second sample has its first byte
  // in one chunk and its second byte in the next.
  const SmallFile cases[] = {
      {"version 1, one byte per sample, 1 kHz",
       {{"version", "1"},
        {"metadata", metadata("1 kHz", 1, 8)},
        {"logic-1", bytes({0, 2, 2, 3, 1, 2})}},
       "DATA",
       {false, {1000, 4000, 5000}}},
      {"the first channel by default",
       {{"version", "1"},
        {"metadata", metadata("1 kHz", 1, 8)},
        {"logic-1", bytes({1, 2, 2, 3, 1, 0})}},
       "",
       {true, {1000, 3000, 5000}}},
      {"version 2 in chunks, 200 kHz",
       {{"version", "2"},
        {"metadata", metadata("200 kHz", 1, 8)},
        {"logic-1-1", bytes({0, 2, 2})},
        {"logic-1-2", bytes({0, 0, 2})},
        {"logic-1-3", bytes({2})}},
       "2",
       {false, {5, 15, 25}}},
      {"two bytes per sample, a sample cut by the chunk boundary",
       {{"version", "2"},
        {"metadata", metadata("1000000", 2, 16, "probe10 = HIGH\n")},
        {"logic-1-1", bytes({0x00, 0x00, 0x00})},
        {"logic-1-2", bytes({0x02, 0xFF, 0x02, 0xFF, 0xFD})}},
       "HIGH",
       {false, {1, 3}}},
      {"2 MHz: times to the microsecond, a change in the first one sets the start level",
       {{"version", "1"},
        {"metadata", metadata("2 MHz", 1, 8)},
        {"logic-1", bytes({0, 2, 2, 0, 0, 2})}},
       "DATA",
       {true, {1, 2}}},
      {"long quiet runs between changes",
       {{"version", "1"},
        {"metadata", metadata("1 MHz", 1, 8)},
        {"logic-1", std::string(517, '\2') + std::string(8, '\0') + std::string(999, '\2') +
                        std::string(1, '\0')}},
       "DATA",
       {true, {517, 525, 1524}}},
  };
  for (const SmallFile& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so small.sr never holds members of the case before.
    test::ScratchDir dir;
    write_zip(dir / "small.sr", c.members);
    LineRecording r;
    std::string error;
    ASSERT_TRUE(read_sigrok(dir / "small.sr", c.channel, r, error)) << error;
    // At 2 MHz times are cut down to whole microseconds: the flip at 0.5 us falls on 0 and becomes
    // the start level, and those at 1.5 and 2.5 us become 1 and 2.
    EXPECT_EQ(r, c.expected);
  }
}

struct BadFile {
  const char* what;
  Members members;  // empty: a text file instead of a zip
  std::string channel;
  std::string error;  // after the quoted file name
};

TEST(SigrokFile, DamagedFilesAreReported) {
  // Complete except for the samples, so a case built on it can fail only because of them.
  const Members good_start = {{"version", "1"}, {"metadata", metadata("1 MHz", 1, 8)}};
  // Works on a copy, so the members added for one case do not reach the others.
  auto with = [&](Members more) {
    Members m = good_start;
    m.insert(m.end(), more.begin(), more.end());
    return m;
  };
  const BadFile cases[] = {
      {"not a zip", {}, "", " ist keine sigrok-Datei (kein zip-Archiv)"},
      {"no metadata",
       {{"version", "1"}, {"logic-1", bytes({0})}},
       "",
       " ist keine sigrok-Datei (»metadata« fehlt)"},
      {"no version",
       {{"metadata", metadata("1 MHz", 1, 8)}},
       "",
       " ist keine sigrok-Datei (»version« fehlt)"},
      {"unknown version",
       {{"version", "3"}, {"metadata", metadata("1 MHz", 1, 8)}},
       "",
       ": sigrok-Version »3« kennt SIGZEIT nicht"},
      {"no samples file", good_start, "", " enthält keine Abtastwerte (»logic-1« fehlt)"},
      {"empty samples", with({{"logic-1", ""}}), "", " enthält keine Abtastwerte"},
      {"bad sample rate",
       {{"version", "1"}, {"metadata", metadata("schnell", 1, 8)}, {"logic-1", bytes({0})}},
       "",
       ": Abtastrate »schnell« ist unverständlich"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    const auto file = dir / "bad.sr";
    if (c.members.empty()) {
      test::write_file(file, "0.000 1\n");
    } else {
      write_zip(file, c.members);
    }
    LineRecording r;
    std::string error;
    EXPECT_FALSE(read_sigrok(file, c.channel, r, error));
    // The text must match in full, including the path in front, so each kind of damage has to be
    // told apart from the others.
    EXPECT_EQ(error, "»" + file.string() + "«" + c.error);
  }
}

TEST(SigrokFile, CorruptSampleDataIsReported) {
  test::ScratchDir dir;
  const auto file = dir / "corrupt.sr";
  std::string samples;
  // The values vary so that the compressed data stays long enough for a third of the file to lie
  // within logic-1.
  for (int k = 0; k < 200'000; ++k) samples += static_cast<char>((k / 1000 + k / 7) % 3);
  write_zip(file, {{"version", "1"}, {"metadata", metadata("1 MHz", 1, 8)}, {"logic-1", samples}});
  auto b = test::read_file(file);
  // XOR with a value other than zero changes each of the 64 bytes. The zip directory at the end of
  // the file is untouched, so the archive still opens and the damage shows only when the samples
  // are read.
  for (std::size_t k = b.size() / 3; k < b.size() / 3 + 64; ++k) b[k] ^= 0x5A;
  test::write_file(file, b);
  LineRecording r;
  std::string error;
  EXPECT_FALSE(read_sigrok(file, "DATA", r, error));
  EXPECT_EQ(error, "»" + file.string() + "« ist beschädigt (»logic-1«)");
}

TEST(SigrokFile, UnknownChannelAndMissingFileAreReported) {
  test::ScratchDir dir;
  const auto file = dir / "x.sr";
  write_zip(file, {{"version", "1"}, {"metadata", metadata("1 MHz", 1, 2)}, {"logic-1", "\0"}});
  // The metadata declares two probes and numbering starts at 1, so both 0 and 3 are out of range.
  const std::pair<const char*, const char*> cases[] = {
      {"CLOCK", "Kanal »CLOCK« gibt es in »"},
      {"3", "Kanal »3« gibt es in »"},
      {"0", "Kanal »0« gibt es in »"},
      {"data", "Kanal »data« gibt es in »"},  // names are taken as written
  };
  for (const auto& [channel, message] : cases) {
    LineRecording r;
    std::string error;
    EXPECT_FALSE(read_sigrok(file, channel, r, error));
    EXPECT_EQ(error, message + file.string() + "« nicht");
  }
  LineRecording r;
  std::string error;
  EXPECT_FALSE(read_sigrok(dir / "fehlt.sr", "", r, error));
  EXPECT_EQ(error, "»" + (dir / "fehlt.sr").string() + "« lässt sich nicht lesen");
}

struct TraceCase {
  const char* text;
  LineRecording expected;
};

TEST(Trace, LinesBecomeChanges) {
  // A line that repeats the level, such as "5.5 1", adds no change, and neither does "end". Times
  // are rounded to the nearest microsecond: 0.0004 ms is 0.4 us and falls on 0, so it gives the
  // start level, while 0.0016 ms is 1.6 us and becomes 2.
  const TraceCase cases[] = {
      {"0.000 1\n91.449 0\n1000.050 1\n", {true, {91'449, 1'000'050}}},
      {"# recorded\n\n0 0   # start\r\n5 1\n5.5 1\n7 0\n9 end\n", {false, {5'000, 7'000}}},
      {"3 1\n4 0\n", {true, {4'000}}},             // the first line is the level from the start
      {"0 1\n0 0\n2 1\n", {false, {2'000}}},       // changes at 0 set the start level
      {"0 0\n2 1\n2 0\n3 1\n", {false, {3'000}}},  // a change and its undoing in one instant
      {"0.0004 1\n0.0016 0\n", {true, {2}}},       // rounded to the microsecond
  };
  for (const TraceCase& c : cases) {
    LineRecording r;
    std::string error;
    ASSERT_TRUE(parse_trace(c.text, "t.txt", r, error)) << c.text << error;
    EXPECT_EQ(r, c.expected) << c.text;
  }
}

TEST(Trace, BadLinesAreReportedWithTheirNumber) {
  // Times may repeat but not go back, and after "end" no further level is accepted. A trace with
  // "end" but no level counts as empty, and that message has no line number because no single line
  // is at fault.
  const std::pair<const char*, const char*> cases[] = {
      {"0 1\n1 2\n",
       "»t.txt«, Zeile 2: »1 2« ist nicht »Zeit in ms« und Pegel »0«, »1« oder »end«"},
      {"# a\n\n0 x\n",
       "»t.txt«, Zeile 3: »0 x« ist nicht »Zeit in ms« und Pegel »0«, »1« oder »end«"},
      {"0 1\n-1 0\n",
       "»t.txt«, Zeile 2: »-1 0« ist nicht »Zeit in ms« und Pegel »0«, »1« oder »end«"},
      {"0 1\n5\n", "»t.txt«, Zeile 2: »5« ist nicht »Zeit in ms« und Pegel »0«, »1« oder »end«"},
      {"0 1 2\n", "»t.txt«, Zeile 1: »0 1 2« ist nicht »Zeit in ms« und Pegel »0«, »1« oder »end«"},
      {"nan 1\n", "»t.txt«, Zeile 1: »nan 1« ist nicht »Zeit in ms« und Pegel »0«, »1« oder »end«"},
      {"0 1\n7 0\n6 1\n", "»t.txt«, Zeile 3: die Zeit »6« liegt vor der vorigen"},
      {"0 1\n7 end\n8 0\n", "»t.txt«, Zeile 3: »8 0« steht nach dem Ende"},
      {"# nothing\n", "»t.txt« enthält keinen Pegel"},
      {"5 end\n", "»t.txt« enthält keinen Pegel"},
  };
  for (const auto& [text, message] : cases) {
    LineRecording r;
    std::string error;
    EXPECT_FALSE(parse_trace(text, "t.txt", r, error)) << text;
    // The name passed to parse_trace appears only in the messages; the text itself comes from
    // memory.
    EXPECT_EQ(error, message) << text;
  }
  LineRecording r;
  std::string error;
  EXPECT_FALSE(read_trace("/nonexistent/trace.txt", r, error));
  EXPECT_EQ(error, "»/nonexistent/trace.txt« lässt sich nicht lesen");
}

struct PlayCase {
  const char* what;
  ReplayOptions options;
  std::int64_t at_us;
  std::uint8_t lines;
};

TEST(Replay, DrivesItsLineOnTheMachineTime) {
  // Starts low with two pulses, from 100 to 200 ms and from 1000 to 1100 ms.
  const LineRecording r{false, {100'000, 200'000, 1'000'000, 1'100'000}};
  // A change counts from its own microsecond on: at 99'999 the line is still low and at 100'000 it
  // is high. The last case lies one hour after the start, more microseconds than a signed 32-bit
  // number holds.
  const PlayCase cases[] = {
      {"before the first change", {}, 99'999, 0},
      {"at a change", {}, 100'000, msr::cts},
      {"after a pulse", {}, 200'000, 0},
      {"second pulse", {}, 1'050'000, msr::cts},
      {"on DSR", {msr::dsr, false}, 150'000, msr::dsr},
      {"on DCD", {msr::dcd, false}, 150'000, msr::dcd},
      {"on RI", {msr::ri, false}, 150'000, msr::ri},
      {"inverted, in a pulse", {msr::cts, true}, 150'000, 0},
      {"inverted, in a pause", {msr::cts, true}, 500'000, msr::cts},
      {"the last state stays after the end", {}, 3'600'000'000, 0},
  };
  for (const PlayCase& c : cases) {
    SetTime time;
    time.now = 5'000'000;  // the replay starts when it is made
    const auto replay = make_replay(r, c.options, time);
    // The offset is added to the start at 5 s. A replay that used the clock value directly would
    // be past its last change in each case.
    time.now += c.at_us;
    EXPECT_EQ(replay->lines(), c.lines) << c.what;
    EXPECT_TRUE(replay->answers());
  }
}

TEST(Replay, FollowsTimeForwardAndBack) {
  LineRecording r{true, {}};
  // One change per millisecond from a high start, so after an even number of changes the line is
  // high and after an odd number low. At 1999'999 us there have been 1999, and the line is low.
  for (std::int64_t t = 1; t <= 2000; ++t) r.changes_us.push_back(t * 1000);
  SetTime time;
  const auto replay = make_replay(r, {}, time);
  replay->set_control(false, false);  // no power needed
  // The times run forward, jump back from 2'000'000 to 10'000, go on and return to 0, so playback
  // may not depend on being asked in rising order.
  for (const std::int64_t t_us :
       {0, 500, 1000, 1999'999, 2'000'000, 10'000, 10'999, 1'500'500, 0}) {
    time.now = t_us;
    // The replay was made at time 0, so the clock value is also the time within the recording.
    EXPECT_EQ(replay->lines(), level_at(r, t_us) ? msr::cts : 0) << t_us;
  }
  // The loop only compares the replay with level_at, so level_at is checked here against levels
  // worked out by hand. A time before the start gives the start level.
  EXPECT_TRUE(level_at(r, 0));
  EXPECT_FALSE(level_at(r, 1000));
  EXPECT_TRUE(level_at(r, 2'000'000));  // 2000 changes: back at the start level
  EXPECT_TRUE(level_at(r, -5));
}

}  // namespace
}  // namespace sigzeit::pc
