// The settings file: where the two digits and the two centres are found, which files are
// refused with which message, and which bytes the two writers touch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "control/program.h"
#include "platform/sim/harness.h"
#include "support/test_support.h"

namespace sigzeit {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts the two centres as raw bytes behind the text, low before high, with no line end after them,
// since they are found by their place at the end of the file.
Bytes with_centres(const std::string& text, std::uint8_t low, std::uint8_t high) {
  Bytes b = test::bytes_of(text);
  b.push_back(low);
  b.push_back(high);
  return b;
}

// What one run left behind. The result starts at 9, which no test expects, so a run in which
// auslesen never returned cannot pass for a 0 or a 1.
struct Read {
  std::uint8_t result = 9;
  std::uint8_t co = 0;
  std::int8_t pi = 0;
  std::uint8_t low_m = 0, high_m = 0;
  std::int16_t stelle_co = 0, stelle_pi = 0;
  sim::Result run;
};

// Runs auslesen on the file and then whatever follows; one key is ready for a message.
Read read_settings(const test::ScratchDir& dir, const std::function<void()>& then = {},
                   sim::Options options = {}) {
  Read r;
  // The folder and the key list are overwritten whatever the caller put there; all other options
  // pass through, which the PATH cases rely on.
  options.dir = dir.path();
  options.keys = {sim::key_at(0, ' ')};
  // The lambda holds references to r and then, which is sound because it runs inside sim::run,
  // before this function returns.
  options.program = [&] {
    r.result = auslesen();
    // The globals are copied before the follow-up step runs, so r shows what was read and not what
    // a later step assigned.
    r.co = co;
    r.pi = pi;
    r.low_m = low_m;
    r.high_m = high_m;
    r.stelle_co = stelle_co;
    r.stelle_pi = stelle_pi;
    // A refused file skips the follow-up step, so the writers run only with positions from a
    // successful read.
    if (r.result == 0 && then) then();
  };
  r.run = sim::run(options);
  return r;
}

// Columns count from 1 and string offsets from 0, so column 8 starts at offset 7. Callers compare
// find with 0 to demand that the text begins exactly at that column.
std::string from(const pc::Screen& screen, int column, int row) {
  return screen.row_text(row).substr(static_cast<std::size_t>(column - 1));
}

TEST(SettingsRead, FindsDigitsAnywhereAndCentresAtTheEnd) {
  struct Case {
    const char* name;
    Bytes file;
    int co, pi;
    std::uint8_t low, high;
  } cases[] = {
      {"worked example",
       {0x43, 0x4F, 0x3D, 0x31, 0x0D, 0x0A, 0x50, 0x49, 0x3D, 0x30, 0x0D, 0x0A, 0x5F, 0xBE},
       1,
       0,
       95,
       190},
      {"PI before CO", with_centres("PI=2\r\nCO=3\r\n", 95, 190), 3, 2, 95, 190},
      {"other text around",
       with_centres("Empfaenger am Dachboden\r\nA=B CO=4 und PI=1;\r\nEnde\r\n", 95, 190), 4, 1, 95,
       190},
      {"a key twice: the first counts", with_centres("CO=1\r\nPI=0\r\nCO=3\r\n", 95, 190), 1, 0, 95,
       190},
      {"ten bytes", with_centres("CO=1PI=0", 100, 200), 1, 0, 100, 200},
      {"centres that look like text", with_centres("CO=2PI=3", '=', '9'), 2, 3, '=', '9'},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    test::write_file(dir / "SIGZEIT.INI", c.file);
    const Read r = read_settings(dir);
    // As a string the file can be searched with find, which returns the first match and so agrees
    // with the rule that the first of two equal keys counts.
    const std::string text(c.file.begin(), c.file.end());
    EXPECT_EQ(r.result, 0) << c.name;
    EXPECT_EQ(r.co, c.co) << c.name;
    EXPECT_EQ(r.pi, c.pi) << c.name;
    EXPECT_EQ(r.low_m, c.low) << c.name;
    EXPECT_EQ(r.high_m, c.high) << c.name;
    // The stored position is that of the digit, counted from 1. In the worked example CO= is at
    // offset 0, giving 4, and PI= is at offset 6, giving 10.
    EXPECT_EQ(r.stelle_co, static_cast<int>(text.find("CO=")) + 4) << c.name;
    EXPECT_EQ(r.stelle_pi, static_cast<int>(text.find("PI=")) + 4) << c.name;
    EXPECT_EQ(test::read_file(dir / "SIGZEIT.INI"), c.file) << c.name;  // reading writes nothing
  }
}

// The incomplete-file message: rows 5, 6 and 8 from column 8, in the start colours.
void expect_incomplete_message(const pc::Screen& s, const std::string& name) {
  EXPECT_EQ(from(s, 8, 5).find("Fehler der Datei \"sigzeit.ini\" !!!"), 0U) << name;
  EXPECT_EQ(from(s, 8, 6).find("Es sind nicht alle Daten gespeichert !"), 0U) << name;
  EXPECT_EQ(from(s, 8, 8).find("MIT BELIEBIGER TASTE BEENDEN !"), 0U) << name;
  // The search from column 8 says nothing about stray characters to its left, so those seven cells
  // are checked separately.
  EXPECT_EQ(s.row_text(5).substr(0, 7), std::string(7, ' ')) << name;
  EXPECT_EQ(s.at(8, 5).attr, 0x07) << name;
  for (int row : {1, 2, 3, 4, 7, 9, 25}) EXPECT_EQ(s.row_text(row), std::string(80, ' ')) << name;
}

TEST(SettingsIncomplete, ReportedAndTheFileIsLeftAlone) {
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"keys in lower case", with_centres("co=1\r\npi=0\r\n", 100, 200)},
      {"only one key", with_centres("CO=1\r\n", 100, 200)},
      {"one byte after the later digit", {'C', 'O', '=', '1', 'P', 'I', '=', '0', 100}},
      {"three bytes", test::bytes_of("CO=")},
      {"two bytes", test::bytes_of("CO")},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    test::write_file(dir / "SIGZEIT.INI", c.file);
    const Read r = read_settings(dir);
    EXPECT_TRUE(r.run.ended) << c.name;
    EXPECT_EQ(r.result, 1) << c.name;
    expect_incomplete_message(r.run.screen, c.name);
    EXPECT_EQ(test::read_file(dir / "SIGZEIT.INI"), c.file) << c.name;
  }
}

TEST(SettingsMissing, FileThatCannotBeOpenedForWriting) {
  struct Case {
    const char* name;
    bool write_file;
    bool read_only;
    bool program_in_dir;
    // A PATH case needs the settings file to be found next to the program and not in the current
    // directory.
    bool dir_on_path;  // current directory elsewhere, the program's directory on PATH
    int result;
  } cases[] = {
      {"no file", false, false, true, false, 1},
      {"read-only file", true, true, true, false, 1},
      {"program not on the search path", true, false, false, false, 1},
      {"program found through PATH", true, false, true, true, 0},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir, elsewhere;
    const Bytes file = test::settings(2, 1, 100, 200);
    if (c.write_file) test::write_file(dir / "SIGZEIT.INI", file);
    // The file exists and holds valid data here; taking away write permission alone must be enough
    // for the refusal.
    if (c.read_only)
      std::filesystem::permissions(dir / "SIGZEIT.INI", std::filesystem::perms(0444));
    sim::Options options;
    options.program_in_dir = c.program_in_dir;
    if (!c.program_in_dir || c.dir_on_path) options.current_dir = elsewhere.path();
    // Another entry stands first, so the search has to go on past it to reach the program's
    // directory.
    if (c.dir_on_path) options.path_variable = "/nowhere:" + dir.path().string();
    const Read r = read_settings(dir, {}, options);
    EXPECT_TRUE(r.run.ended) << c.name;
    EXPECT_EQ(r.result, c.result) << c.name;
    const pc::Screen& s = r.run.screen;
    // An incomplete file also gives result 1, so only the wording and its place on the screen tell
    // the two refusals apart.
    if (c.result == 1) {
      EXPECT_EQ(from(s, 13, 6).find("Datei \"SIGZEIT.INI\" nicht vorhanden!!!"), 0U) << c.name;
      EXPECT_EQ(from(s, 13, 8).find("MIT BELIEBIGER TASTE BEENDEN !"), 0U) << c.name;
      EXPECT_EQ(s.row_text(6).substr(0, 12), std::string(12, ' ')) << c.name;
      EXPECT_EQ(s.at(13, 6).attr, 0x07) << c.name;
      for (int row : {1, 5, 7, 9}) EXPECT_EQ(s.row_text(row), std::string(80, ' ')) << c.name;
    } else {
      EXPECT_EQ(r.co, 2) << c.name;
      EXPECT_EQ(s.text(), pc::Screen{}.text()) << c.name;  // nothing shown
    }
    // In the case without a file there is nothing to compare.
    if (c.write_file) {
      EXPECT_EQ(test::read_file(dir / "SIGZEIT.INI"), file) << c.name;
    }
  }
}

// Offsets in which two files differ.
std::vector<std::size_t> differing(const Bytes& a, const Bytes& b) {
  // Offsets count from 0 and come out in ascending order, so the expected lists must be written
  // that way too. Bytes beyond the shorter file are not looked at.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) at.push_back(i);
  return at;
}

TEST(SettingsWrite, OnlyTheDigitsAndTheCentresChange) {
  struct Case {
    const char* name;
    Bytes file;
    // Runs inside the simulated program after a successful read, with the globals as auslesen left
    // them.
    std::function<void()> change;
    std::vector<std::size_t> changed;
  } cases[] = {
      {"schreiben",
       test::settings(1, 0, 95, 190),
       [] {
         // Both values differ from the stored 1 and 0; an equal digit would be rewritten without
         // showing up as a changed offset.
         co = 2;
         pi = 3;
         schreiben();
       },
       {3, 9}},
      {"schreiben with unchanged values", test::settings(1, 0, 95, 190), [] { schreiben(); }, {}},
      {"schreiben1",
       test::settings(1, 0, 95, 190),
       [] {
         // The text takes 12 bytes, so the centres lie at offsets 12 and 13.
         low_m = 105;
         high_m = 205;
         schreiben1();
       },
       {12, 13}},
      // Past 32767 bytes the 16-bit position cannot name the digit: it is read, never written
      // back (a wrapped position would overwrite some other byte).
      {"schreiben with the keys beyond what a position can count",
       with_centres(std::string(65540, '.') + "CO=1PI=0", 95, 190),
       [] {
         // The digit of CO has position 65540 + 4 = 65544, which 16 bits would wrap to 8, one of
         // the dots. The empty list demands that no dot changes either.
         co = 2;
         pi = 3;
         schreiben();
       },
       {}},
      {"schreiben with a key twice",
       with_centres("CO=1\r\nPI=0\r\nCO=3\r\n", 95, 190),
       [] {
         // The second CO has its digit at offset 15, which must keep its 3.
         co = 4;
         pi = 2;
         schreiben();
       },
       {3, 9}},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    test::write_file(dir / "SIGZEIT.INI", c.file);
    read_settings(dir, c.change);
    const Bytes after = test::read_file(dir / "SIGZEIT.INI");
    // The sizes must match first, because differing would overlook bytes added or cut off at the
    // end.
    ASSERT_EQ(after.size(), c.file.size()) << c.name;
    EXPECT_EQ(differing(c.file, after), c.changed) << c.name;
  }
  // The values written.
  test::ScratchDir dir;
  test::write_file(dir / "SIGZEIT.INI", test::settings(1, 0, 95, 190));
  // Both writers follow one read in the same run, so the second must also work on a file the first
  // has just changed.
  read_settings(dir, [] {
    co = 2;
    pi = 3;
    schreiben();
    low_m = 105;
    high_m = 205;
    schreiben1();
  });
  // Offsets show only where something changed; comparing with a freshly built file proves the
  // digits and centres themselves.
  EXPECT_EQ(test::read_file(dir / "SIGZEIT.INI"), test::settings(2, 3, 105, 205));
}

}  // namespace
}  // namespace sigzeit
