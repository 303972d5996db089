// The headless runner over more than an hour of the simulated receiver, from a known start:
// every minute's status line equals the time the transmitter sent, across midnight and the
// change of date, month and weekday.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace sigzeit {
namespace {

// The status line of a clean minute of summer time, as the decoding page shows it on row 25.
std::string status_line(int hour, int minute, int day, int month, int year, const char* weekday) {
  char line[128];
  std::snprintf(line, sizeof line,
                "     %2d : %02d <--Sommerzeit   %2d.%02d.%02d <--Datum    %-12s", hour, minute,
                day, month, year, weekday);
  return std::string("") + line + " Orginalantenne";
}

TEST(HeadlessRunner, SeventyMinutesOfStatusLinesEqualTheTransmittedTime) {
  test::ScratchDir dir;
  test::write_file(dir / "SIGZEIT.INI", test::settings());
  test::write_file(dir / "sigzeit.conf", "COM1 = sim start=2027-06-30T23:30:30\n");
  const std::string command = std::string(SIGZEIT_HEADLESS) + " --dir '" + dir.path().string() +
                              "' --keys '0.5:Enter 3.5:Enter' --seconds 4300 --status";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  ASSERT_EQ(pclose(out), 0);

  // "[hh:mm:ss.mmm] row 25" lines; the transmitter started at 23:30:30, so its minute marks
  // fall at 30 s, 90 s, ... of simulated time. The search stage starts at 3.5 s and finds the
  // mark at 30 s; the first evaluated minute ends at 90 s: 23:32.
  std::vector<std::string> seen;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 15 && line[0] == '[' && line.find("<--Datum") != std::string::npos)
      seen.push_back(line.substr(15));
  }
  std::vector<std::string> expected;
  for (int m = 32; m < 32 + 71; ++m) {
    const int minutes = 23 * 60 + m;  // from 23:32 on, through midnight
    const int hour = (minutes / 60) % 24, minute = minutes % 60;
    expected.push_back(minutes < 24 * 60 ? status_line(hour, minute, 30, 6, 27, "Mittwoch")
                                         : status_line(hour, minute, 1, 7, 27, "Donnerstag"));
  }
  ASSERT_GE(seen.size(), 60U) << text;
  seen.resize(std::min(seen.size(), expected.size()));
  expected.resize(seen.size());
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace sigzeit
