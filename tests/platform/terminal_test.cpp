// The terminal front end's pure mappings: keys typed to PC key codes, PC colours to terminal
// colours, and the lines left in the terminal after the program.
#define NCURSES_NOMACROS 1
#include "platform/linux/terminal.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sigzeit::pc::linux_pc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Characters and curses key codes share one number range, so the flag has to decide which table
// applies. KEY_UP is 259, which as a typed character would be a letter beyond Latin-1.
TEST(TerminalKeys, KeysBecomePcCodes) {
  const struct {
    const char* name;
    bool function_key;
    std::uint32_t code;
    // Empty when the key yields nothing. A leading 0 announces an extended key whose second byte
    // is the scan code, so up is 0 then 72; a typed NUL must therefore yield nothing.
    Bytes bytes;
  } cases[] = {
      {"Enter as LF", false, '\n', {13}},
      {"Enter as CR", false, '\r', {13}},
      {"keypad Enter", true, static_cast<std::uint32_t>(KEY_ENTER), {13}},
      {"Esc", false, 27, {27}},
      {"letter", false, 's', {'s'}},
      {"capital", false, 'T', {'T'}},
      {"digit", false, '7', {'7'}},
      {"Latin-1 umlaut", false, 0xE4, {0xE4}},
      {"beyond Latin-1", false, 0x20AC, {}},
      {"NUL would start an extended key", false, 0, {}},
      {"Backspace as DEL", false, 127, {8}},
      {"Backspace as BS", false, 8, {8}},
      {"Backspace key", true, static_cast<std::uint32_t>(KEY_BACKSPACE), {8}},
      {"up", true, static_cast<std::uint32_t>(KEY_UP), {0, 72}},
      {"down", true, static_cast<std::uint32_t>(KEY_DOWN), {0, 80}},
      {"left", true, static_cast<std::uint32_t>(KEY_LEFT), {0, 75}},
      {"right", true, static_cast<std::uint32_t>(KEY_RIGHT), {0, 77}},
      {"Ins", true, static_cast<std::uint32_t>(KEY_IC), {0, 82}},
      {"Del", true, static_cast<std::uint32_t>(KEY_DC), {0, 83}},
      {"Home", true, static_cast<std::uint32_t>(KEY_HOME), {0, 71}},
      {"End", true, static_cast<std::uint32_t>(KEY_END), {0, 79}},
      {"PgUp", true, static_cast<std::uint32_t>(KEY_PPAGE), {0, 73}},
      {"PgDn", true, static_cast<std::uint32_t>(KEY_NPAGE), {0, 81}},
      {"F1", true, static_cast<std::uint32_t>(KEY_F(1)), {0, 59}},
      {"F10", true, static_cast<std::uint32_t>(KEY_F(10)), {0, 68}},
      {"F11 has no code", true, static_cast<std::uint32_t>(KEY_F(11)), {}},
      {"mouse has no code", true, static_cast<std::uint32_t>(KEY_MOUSE), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(key_bytes(c.function_key, c.code), c.bytes) << c.name;
}

// The attribute holds the foreground in bits 0-3 and the background in bits 4-6. PC colours count
// blue as 1 and red as 4, curses the other way round, so those two bits change places: 0x31 has
// foreground 1 and background 3, giving COLOR_BLUE (4) on COLOR_CYAN (6).
TEST(TerminalColours, PcColoursMapToCursesColours) {
  const struct {
    std::uint8_t attr;
    // The number of colours the terminal offers. From 16 on, a bright foreground is the basic
    // colour plus 8; with 8 it is the basic colour in bold; with 0 only the bold flag carries
    // information.
    int colors;
    TerminalColours want;
  } cases[] = {
      {0x07, 256, {COLOR_WHITE, COLOR_BLACK, false}},      // light grey on black
      {0x1F, 256, {COLOR_WHITE + 8, COLOR_BLUE, false}},   // white on blue
      {0x4F, 16, {COLOR_WHITE + 8, COLOR_RED, false}},     // white on red
      {0x0C, 16, {COLOR_RED + 8, COLOR_BLACK, false}},     // light red
      {0x0E, 16, {COLOR_YELLOW + 8, COLOR_BLACK, false}},  // yellow
      {0x06, 16, {COLOR_YELLOW, COLOR_BLACK, false}},      // brown
      {0x31, 16, {COLOR_BLUE, COLOR_CYAN, false}},         // blue on cyan
      {0x72, 16, {COLOR_GREEN, COLOR_WHITE, false}},       // green on light grey
      {0x1F, 8, {COLOR_WHITE, COLOR_BLUE, true}},          // bright by bold
      {0x0C, 8, {COLOR_RED, COLOR_BLACK, true}},
      {0x04, 8, {COLOR_RED, COLOR_BLACK, false}},
      {0x9E, 16, {COLOR_YELLOW + 8, COLOR_BLUE, false}},  // the blink bit never shows
      {0x4E, 0, {COLOR_WHITE, COLOR_BLACK, true}},        // no colours: only bright stays
  };
  for (const auto& c : cases) {
    const TerminalColours got = terminal_colours(c.attr, c.colors);
    // The attribute is widened to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(got, c.want) << "attr " << int{c.attr} << " colors " << c.colors << ": got " << got.fg
                           << "/" << got.bg << (got.bold ? " bold" : "");
  }
}

TEST(ClosingLines, RowsOneToTwentyFourWithoutTrailingBlanks) {
  Screen screen;
  // Blanks everywhere first, so that only the cells set below can add text to a row.
  for (auto& cell : screen.cells) cell.ch = ' ';
  // The leading blanks must survive; only those after the last visible character are dropped.
  const std::string credit = "  Danke";
  // Columns and rows count from 1, column first, so index 0 of the string goes to column 1.
  for (std::size_t i = 0; i < credit.size(); ++i)
    screen.at(static_cast<int>(i) + 1, 12).ch = static_cast<std::uint8_t>(credit[i]);
  // The PC character code comes out as UTF-8, two bytes for one cell.
  screen.at(80, 15).ch = 0x84;  // ä in the last column
  screen.at(1, 25).ch = 'X';    // row 25 is left to the prompt

  std::string want;
  // Blank rows still give their newline, so the result has 24 of them and no X. In row 15 the 79
  // blanks stay because a character follows them.
  for (int y = 1; y <= 24; ++y) {
    if (y == 12) want += credit;
    if (y == 15) want += std::string(79, ' ') + "\u00E4";
    want += "\n";
  }
  EXPECT_EQ(closing_lines(screen), want);
}

}  // namespace
}  // namespace sigzeit::pc::linux_pc
