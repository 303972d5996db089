// The file calls: the program search through the machine's Host, splitting and joining paths,
// and opening, positioning, reading and writing a settings file in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/services.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

// Checks the path and handle calls at two levels. The SearchPath tests run searchpath on a
// pc::Machine of inert parts plus a FakeHost, so the order of the search can be read from the
// directories the host was asked about. fnsplit and fnmerge are run from tables as pure string
// work. The remaining tests mostly call open on real files in a ScratchDir and then fdopen: fseek
// positions the stream while _read, _write and eof use the handle underneath, so both must share
// one file position.
struct StillTime : pc::Timebase {
  void delay_ms(unsigned) override {}
  std::int64_t now_us() const override { return 0; }
  std::int64_t utc_us() const override { return 0; }
};
struct MuteSpeaker : pc::Speaker {
  void sound(unsigned) override {}
  void nosound() override {}
};
struct FixedClock : pc::SystemClock {
  bool set_time(const time&) override { return false; }
  bool set_date(const date&) override { return false; }
};
struct NoKeys : pc::KeySource {
  void poll(pc::Keyboard&) override {}
  void wait(pc::Keyboard&) override {}
};

// Knows which directories hold the program and records the directories it was asked about.
struct FakeHost : pc::Host {
  std::string current;
  std::string path;
  std::map<std::string, std::string> program_in;  // directory -> what find_program returns
  // Mutable because find_program is const but has to log each request; the tests compare the order
  // as well as the names.
  mutable std::vector<std::string> asked;
  std::string current_dir() const override { return current; }
  std::string path_variable() const override { return path; }
  std::string find_program(const std::string& dir, const std::string& name) const override {
    asked.push_back(dir);
    // Comes after the logging, so a directory is listed in asked even when the name is refused.
    if (name != "sigzeit.exe") return {};
    const auto it = program_in.find(dir);
    return it == program_in.end() ? std::string() : it->second;
  }
};

// Installs a fresh machine for each test and removes it afterwards, so no later test finds a
// pointer to a destroyed fixture.
class SearchPath : public ::testing::Test {
 protected:
  void SetUp() override { pc::install(&machine_); }
  void TearDown() override { pc::install(nullptr); }

  FakeHost host;

 private:
  StillTime time_;
  MuteSpeaker speaker_;
  FixedClock clock_;
  NoKeys keys_;
  // Declared after the parts it is built from, because members are initialised in declaration
  // order. Tests fill host later, and the search sees those changes.
  pc::Machine machine_{time_, speaker_, clock_, host, keys_};
};

TEST_F(SearchPath, CurrentDirectoryComesBeforeThePath) {
  host.current = "/home/u";
  host.path = "/usr/bin:/opt/dcf";
  host.program_in = {{"/home/u", "/home/u/sigzeit"}, {"/opt/dcf", "/opt/dcf/sigzeit"}};
  EXPECT_EQ(searchpath("sigzeit.exe"), "/home/u/sigzeit");
  // The search stops at the first hit: /opt/dcf holds a program too but is not asked.
  EXPECT_EQ(host.asked, (std::vector<std::string>{"/home/u"}));
}

TEST_F(SearchPath, PathDirectoriesAreTriedInTheirOrder) {
  host.current = "/home/u";
  host.path = "/usr/bin:/opt/dcf:/opt/other";
  host.program_in = {{"/opt/dcf", "/opt/dcf/SIGZEIT"}, {"/opt/other", "/opt/other/sigzeit"}};
  // The host's own spelling comes back, not the name that was searched for.
  EXPECT_EQ(searchpath("sigzeit.exe"), "/opt/dcf/SIGZEIT");
  EXPECT_EQ(host.asked, (std::vector<std::string>{"/home/u", "/usr/bin", "/opt/dcf"}));
}

// The path has three entries: "/usr/bin", "" and "bin". The empty one makes /home/u appear a
// second time in asked. "bin" is passed to the host as written, and only its answer "bin/sigzeit"
// gets the current directory put in front.
TEST_F(SearchPath, EmptyEntryIsTheCurrentDirectoryAndRelativeOnesAreMadeFull) {
  host.current = "/home/u";
  host.path = "/usr/bin::bin";
  host.program_in = {{"bin", "bin/sigzeit"}};
  EXPECT_EQ(searchpath("sigzeit.exe"), "/home/u/bin/sigzeit");
  EXPECT_EQ(host.asked, (std::vector<std::string>{"/home/u", "/usr/bin", "/home/u", "bin"}));
}

TEST_F(SearchPath, NowhereGivesAnEmptyName) {
  host.current = "/home/u";
  host.path = "/usr/bin";
  host.program_in = {{"/usr/bin", "/usr/bin/sigzeit"}};
  EXPECT_EQ(searchpath("other.exe"), "");
  // Now the name is right but the one directory holding the program is no longer on the path.
  host.path = "";
  EXPECT_EQ(searchpath("sigzeit.exe"), "");
}

// dir keeps its final slash and ext its dot, so dir, name and ext joined give path again.
struct SplitCase {
  std::string path, dir, name, ext;
};

TEST(FnSplit, PosixPaths) {
  // 303 characters long, so a directory cut to a shorter fixed length would show up.
  const std::string long_dir = "/" + std::string(200, 'd') + "/" + std::string(100, 'e') + "/";
  // The extension starts at the last dot of the file name: "archive.tar.gz" gives ".gz". A dot in
  // a directory such as v1.2 does not count, nor does a leading one, so ".sigzeit" has no
  // extension.
  const SplitCase cases[] = {
      {"/usr/local/bin/sigzeit", "/usr/local/bin/", "sigzeit", ""},
      {"/opt/x/sigzeit.exe", "/opt/x/", "sigzeit", ".exe"},
      {"/opt/v1.2/sigzeit", "/opt/v1.2/", "sigzeit", ""},
      {"/home/u/archive.tar.gz", "/home/u/", "archive.tar", ".gz"},
      {"/home/u/.sigzeit", "/home/u/", ".sigzeit", ""},
      {"/home/u/.sigzeit.exe", "/home/u/", ".sigzeit", ".exe"},
      {"sigzeit.exe", "", "sigzeit", ".exe"},
      {"/", "/", "", ""},
      {long_dir + "sigzeit", long_dir, "sigzeit", ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty to show that fnsplit clears the drive instead of leaving it alone.
    std::string drive = "x", dir, name, ext;
    fnsplit(c.path, drive, dir, name, ext);
    EXPECT_EQ(drive, "") << c.path;
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
  }
}

struct MergeCase {
  std::string dir, name, ext, path;
};

// An empty directory must gain no slash, which would turn a relative name into one under the root,
// and an empty extension gains no dot.
TEST(FnMerge, AddsSlashAndDotWhereMissing) {
  const MergeCase cases[] = {
      {"/opt/x/", "sigzeit", "ini", "/opt/x/sigzeit.ini"},
      {"/opt/x", "sigzeit", "ini", "/opt/x/sigzeit.ini"},
      {"/opt/x/", "sigzeit", ".ini", "/opt/x/sigzeit.ini"},
      {"/opt/x/", "sigzeit", "", "/opt/x/sigzeit"},
      {"", "sigzeit", "ini", "sigzeit.ini"},
  };
  for (const auto& c : cases) {
    // Old content must be replaced, not appended to.
    std::string path = "old";
    fnmerge(path, "", c.dir, c.name, c.ext);
    EXPECT_EQ(path, c.path);
  }
}

TEST(FnMerge, ProgramPathBecomesTheSettingsFileBesideIt) {
  std::string drive, dir, name, ext, path;
  fnsplit("/usr/local/bin/sigzeit", drive, dir, name, ext);
  fnmerge(path, drive, dir, name, "ini");
  EXPECT_EQ(path, "/usr/local/bin/sigzeit.ini");
}

// Holds no flag for creating or truncating; the tests below depend on that.
constexpr int read_write = o_rdwr | o_binary;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(OpenSettingsFile, MissingFileIsNotCreated) {
  test::ScratchDir dir;
  EXPECT_EQ(open((dir / "sigzeit.ini").string(), read_write), -1);
  // The -1 alone would not rule out that an empty file was left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "sigzeit.ini"));
}

TEST(OpenSettingsFile, ExistingFileOpensWithoutTruncation) {
  test::ScratchDir dir;
  test::write_file(dir / "sigzeit.ini", "CO=1PI=0ab");
  const int h = open((dir / "sigzeit.ini").string(), read_write);
  ASSERT_GE(h, 0);
  // Close-on-exec keeps the handle from being inherited by a program started through exec.
  EXPECT_NE(::fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  ::close(h);
  EXPECT_EQ(text_of(test::read_file(dir / "sigzeit.ini")), "CO=1PI=0ab");
}

TEST(OpenSettingsFile, NameMatchesWithoutRegardToCase) {
  test::ScratchDir dir;
  test::write_file(dir / "SIGZEIT.INI", "CO=2PI=1xy");
  const int h = open((dir / "sigzeit.ini").string(), read_write);
  ASSERT_GE(h, 0);
  ::lseek(h, 3, SEEK_SET);
  // Offset 3 is the digit after "CO=". Changing it through the handle proves that the handle
  // belongs to the upper-case file.
  ASSERT_EQ(::write(h, "4", 1), 1);
  ::close(h);
  EXPECT_EQ(text_of(test::read_file(dir / "SIGZEIT.INI")), "CO=4PI=1xy");
  EXPECT_FALSE(std::filesystem::exists(dir / "sigzeit.ini"));
}

TEST(OpenSettingsFile, FileNobodyMayWriteIsRefused) {
  test::ScratchDir dir;
  test::write_file(dir / "sigzeit.ini", "CO=1PI=0ab");
  // Takes the write permission from everyone. Root passes the kernel's permission check
  // regardless, so there the refusal depends on the mode being looked at.
  ASSERT_EQ(::chmod((dir / "sigzeit.ini").c_str(), 0444), 0);
  EXPECT_EQ(open((dir / "sigzeit.ini").string(), read_write), -1);
  EXPECT_EQ(open((dir / "SIGZEIT.INI").string(), read_write), -1);
}

TEST(OpenSettingsFile, OnlyRegularFilesAreOpened) {
  test::ScratchDir dir;
  std::filesystem::create_directory(dir / "sigzeit.ini");
  EXPECT_EQ(open((dir / "sigzeit.ini").string(), read_write), -1);
  ASSERT_EQ(::mkfifo((dir / "SIGZEIT.INI").c_str(), 0666), 0);
  EXPECT_EQ(open((dir / "SIGZEIT.INI").string(), read_write), -1);
  // Matches neither entry exactly, only the directory and the FIFO when case is ignored, and both
  // must be refused.
  EXPECT_EQ(open((dir / "Sigzeit.Ini").string(), read_write), -1);
}

// Each test gets a newly written file, open as a handle and wrapped in a stream. A test that calls
// fclose itself must set stream_ to nullptr, or TearDown would close it again.
class HandleStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last two arguments become the last two bytes, at offsets 12 and 13 of 14; the tests
    // below count on this.
    test::write_file(file_, test::settings(1, 0, 95, 190));
    handle_ = open(file_.string(), read_write);
    ASSERT_GE(handle_, 0);
    stream_ = fdopen(handle_, "r+");
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    if (stream_ != nullptr) fclose(stream_);
  }
  // Reads through the handle, so it also shows whether fseek on the stream moved the handle's
  // position.
  std::uint8_t read_byte() {
    std::uint8_t b = 0;
    EXPECT_EQ(_read(handle_, &b, 1), 1);
    return b;
  }

  test::ScratchDir dir_;
  // Must follow dir_, which its initialiser uses.
  std::filesystem::path file_ = dir_ / "sigzeit.ini";
  int handle_ = -1;
  Stream* stream_ = nullptr;
};

TEST_F(HandleStream, ReadsFromTheStartAndFromTheEnd) {
  EXPECT_EQ(read_byte(), 'C');
  EXPECT_EQ(eof(handle_), 0);
  ASSERT_EQ(fseek(stream_, -2, 2), 0);
  EXPECT_EQ(read_byte(), 95);
  EXPECT_EQ(eof(handle_), 0);
  EXPECT_EQ(read_byte(), 190);
  // eof reports 1 as soon as the position reaches the end, without a failed read first, unlike
  // feof in the C library.
  EXPECT_EQ(eof(handle_), 1);
  std::uint8_t b = 7;
  EXPECT_EQ(_read(handle_, &b, 1), 0);  // nothing left: the buffer stays as it was
  EXPECT_EQ(b, 7);
  EXPECT_EQ(eof(handle_), 1);
  ASSERT_EQ(fseek(stream_, 9, 0), 0);
  EXPECT_EQ(read_byte(), '0');
}

TEST_F(HandleStream, WritesInPlaceWithoutChangingTheLength) {
  const auto before = test::read_file(file_);
  ASSERT_EQ(fseek(stream_, 3, 0), 0);
  EXPECT_EQ(_write(handle_, "3", 1), 1);
  ASSERT_EQ(fseek(stream_, -2, 2), 0);
  const std::uint8_t centres[] = {100, 200};
  EXPECT_EQ(_write(handle_, &centres[0], 1), 1);
  EXPECT_EQ(_write(handle_, &centres[1], 1), 1);
  EXPECT_EQ(fclose(stream_), 0);
  stream_ = nullptr;
  auto expected = before;
  expected[3] = '3';
  expected[12] = 100;
  expected[13] = 200;
  // Comparing whole contents also catches a changed length or a stray write elsewhere.
  EXPECT_EQ(test::read_file(file_), expected);
}

TEST_F(HandleStream, FcloseClosesTheHandle) {
  EXPECT_EQ(fclose(stream_), 0);
  stream_ = nullptr;
  // Holds because nothing opened since the fclose could have taken over the same descriptor
  // number.
  EXPECT_EQ(::fcntl(handle_, F_GETFD), -1);
}

TEST_F(HandleStream, PositionBeforeTheStartIsRefused) {
  // 100 before the end of 14 bytes would be offset -86. The next call fails for its origin, as 7
  // is none of 0, 1 and 2.
  EXPECT_EQ(fseek(stream_, -100, 2), -1);
  EXPECT_EQ(fseek(stream_, 0, 7), -1);
  EXPECT_EQ(read_byte(), 'C');  // the position did not move
}

TEST(BadHandles, AreRefusedWithoutHarm) {
  EXPECT_EQ(fdopen(-1, "r+"), nullptr);
  int fds[2];
  // A pipe that is closed at once yields a plausible, non-negative number that is no longer open,
  // so a test for negative handles is not enough.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(fdopen(fds[0], "r+"), nullptr);  // a handle that is no longer open
  char b = 0;
  EXPECT_EQ(fseek(nullptr, 0, 0), -1);
  EXPECT_EQ(_read(-1, &b, 1), -1);
  EXPECT_EQ(_write(-1, &b, 1), -1);
  EXPECT_EQ(eof(-1), -1);
  EXPECT_EQ(fclose(nullptr), -1);
}

}  // namespace
}  // namespace sigzeit
