// The text screen model: windows, colours, wrap and scroll of cprintf, the whole-screen
// printf, the one shared cursor, and the text form of a screen.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine.h"
#include "platform/services.h"
#include "platform/sim/harness.h"

namespace sigzeit::pc {
namespace {

std::string row(const Console& c, int y) {
  return c.snapshot().row_text(y);
}
Cell cell(const Console& c, int x, int y) {
  return c.snapshot().at(x, y);
}
// The snapshot gives the cursor in screen columns and rows from 1, while gotoxy counts from the
// corner of the window; the checks below convert between the two.
std::pair<int, int> cursor(const Console& c) {
  const Screen s = c.snapshot();
  return {s.cursor_x, s.cursor_y};
}
std::string blanks(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}

// Each case leaves the 80 x 25 screen at one edge or ends before it starts. A refused call must
// keep both the window and the cursor: (2,2) in the window at (5,3) is screen cell (5 + 2 - 1, 3 +
// 2 - 1) = (6,4).
TEST(ConsoleWindow, InvalidWindowsAreIgnored) {
  const struct {
    int l, t, r, b;
  } cases[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
               {10, 5, 9, 5},  {10, 5, 10, 4}, {-3, 2, 5, 2}};
  for (const auto& w : cases) {
    Console c;
    c.window(5, 3, 10, 4);
    c.gotoxy(2, 2);
    c.window(w.l, w.t, w.r, w.b);
    EXPECT_EQ(cursor(c), std::make_pair(6, 4)) << w.l << "," << w.t << "," << w.r << "," << w.b;
    c.cputs("ab");  // still inside (5,3,10,4)
    EXPECT_EQ(row(c, 4), blanks(5) + "ab" + blanks(73));
  }
}

TEST(ConsoleWindow, ValidWindowPutsCursorTopLeft) {
  Console c;
  c.window(20, 2, 79, 2);
  EXPECT_EQ(cursor(c), std::make_pair(20, 2));
  c.window(1, 25, 80, 25);
  EXPECT_EQ(cursor(c), std::make_pair(1, 25));
}

TEST(ConsoleClrscr, FillsOnlyTheWindowInCurrentColours) {
  Console c;
  c.cputs("xxxxxxxxxx");
  c.textcolor(14);
  c.textbackground(12);  // red
  c.window(3, 1, 5, 2);
  c.gotoxy(2, 2);
  c.clrscr();
  EXPECT_EQ(cursor(c), std::make_pair(3, 1));
  EXPECT_EQ(row(c, 1), "xx   xxxxx" + blanks(70));
  EXPECT_EQ(cell(c, 3, 1), (Cell{' ', 0x4E}));
  EXPECT_EQ(cell(c, 5, 2), (Cell{' ', 0x4E}));
  EXPECT_EQ(cell(c, 6, 1), (Cell{'x', 0x07}));
  EXPECT_EQ(cell(c, 2, 2), (Cell{' ', 0x07}));
}

// A background over 7 loses its fourth bit and a text colour over 15 its fifth: 10 becomes 2, so 6
// on 10 gives 0x26, and 31 on 15 gives 0x7F. Bit 7 of the attribute stays 0 in every case.
TEST(ConsoleColours, TextColourTakesFourBitsBackgroundThree) {
  const struct {
    int fg, bg;
    std::uint8_t attr;
  } cases[] = {{7, 0, 0x07},  {15, 1, 0x1F},  {14, 0, 0x0E}, {0, 7, 0x70},
               {6, 10, 0x26}, {12, 12, 0x4C}, {31, 15, 0x7F}};
  for (const auto& k : cases) {
    Console c;
    c.textcolor(k.fg);
    c.textbackground(k.bg);
    c.cputs("A");
    EXPECT_EQ(cell(c, 1, 1).attr, k.attr) << k.fg << " on " << k.bg;
  }
}

TEST(ConsoleCputs, ReturnAndNewlineStayInTheWindow) {
  Console c;
  c.window(10, 5, 20, 8);
  // A bare \n only goes down a row: ab ends before column 12 and cd starts there. \r goes to the
  // window's left edge, column 10, not to column 1.
  c.cputs("ab\ncd\r\nef");
  EXPECT_EQ(row(c, 5), blanks(9) + "ab" + blanks(69));
  EXPECT_EQ(row(c, 6), blanks(11) + "cd" + blanks(67));
  EXPECT_EQ(row(c, 7), blanks(9) + "ef" + blanks(69));
  EXPECT_EQ(cursor(c), std::make_pair(12, 7));
}

TEST(ConsoleCputs, WrapsAfterTheLastColumnAtOnce) {
  Console c;
  c.window(10, 5, 13, 8);
  c.cputs("abcd");
  EXPECT_EQ(cursor(c), std::make_pair(10, 6));
  c.cputs("efghi");
  EXPECT_EQ(row(c, 5), blanks(9) + "abcd" + blanks(67));
  EXPECT_EQ(row(c, 6), blanks(9) + "efgh" + blanks(67));
  EXPECT_EQ(row(c, 7), blanks(9) + "i" + blanks(70));
}

TEST(ConsoleCputs, ScrollMovesOnlyTheWindow) {
  Console c;
  for (int y = 1; y <= 5; ++y) c.puts_raw("################################\n");
  c.window(3, 2, 6, 4);
  c.textbackground(1);
  // The window holds three rows of four. The end of 3333 fills the last row and scrolls 1111 out;
  // the end of 4444 scrolls 2222 out, which leaves 3333, 4444 and an empty row in the current
  // colours.
  c.cputs("1111222233334444");  // the last row's end scrolls the window up a second time
  const Screen s = c.snapshot();
  EXPECT_EQ(s.row_text(1), "#" + std::string(31, '#') + blanks(48));
  EXPECT_EQ(s.row_text(2), "##3333" + std::string(26, '#') + blanks(48));
  EXPECT_EQ(s.row_text(3), "##4444" + std::string(26, '#') + blanks(48));
  EXPECT_EQ(s.row_text(4), "##    " + std::string(26, '#') + blanks(48));
  EXPECT_EQ(s.row_text(5), std::string(32, '#') + blanks(48));
  EXPECT_EQ(s.at(3, 4), (Cell{' ', 0x17}));
  EXPECT_EQ(s.at(7, 4), (Cell{'#', 0x07}));
  EXPECT_EQ(s.at(2, 4), (Cell{'#', 0x07}));
  EXPECT_EQ(std::make_pair(s.cursor_x, s.cursor_y), std::make_pair(3, 4));
}

TEST(ConsoleCputs, NewlineOnTheLastRowScrolls) {
  Console c;
  c.window(1, 24, 80, 25);
  c.cputs("top\r\nbottom\r\n");
  EXPECT_EQ(row(c, 24), "bottom" + blanks(74));
  EXPECT_EQ(row(c, 25), blanks(80));
  EXPECT_EQ(cursor(c), std::make_pair(1, 25));
}

// A status line exactly as wide as its one-row window scrolls itself away.
TEST(ConsoleCputs, TextAsWideAsOneRowWindowLeavesItEmpty) {
  Console c;
  c.window(5, 25, 78, 25);
  c.textcolor(14);
  c.textbackground(0);
  // Columns 5 to 78 are 74 cells, so 73 characters stop one short of the wrap and 74 set it off.
  c.cputs(std::string(73, 'x'));
  EXPECT_EQ(row(c, 25), blanks(4) + std::string(73, 'x') + blanks(3));
  c.clrscr();
  c.cputs(std::string(74, 'x'));
  EXPECT_EQ(row(c, 25), blanks(80));
  EXPECT_EQ(cell(c, 5, 25), (Cell{' ', 0x0E}));
  EXPECT_EQ(cursor(c), std::make_pair(5, 25));
}

// The cell of second 58 lands in column 78 of the window (20,2,79,2): no scroll.
TEST(ConsoleCputs, CellBeforeTheLastColumnDoesNotScroll) {
  Console c;
  c.window(20, 2, 79, 2);
  c.textcolor(15);
  for (int k = 0; k <= 58; ++k) {
    // gotoxy counts from 1 within the window, so second k goes to screen column 20 + k; 58 gives
    // 78 and leaves the cursor on 79, still inside.
    c.gotoxy(k + 1, 1);
    c.textbackground(k % 2 == 0 ? 1 : 4);
    c.cputs(k % 2 == 0 ? "L" : "H");
  }
  EXPECT_EQ(cursor(c), std::make_pair(79, 2));
  const Screen s = c.snapshot();
  EXPECT_EQ(s.at(20, 2), (Cell{'L', 0x1F}));
  EXPECT_EQ(s.at(78, 2), (Cell{'L', 0x1F}));
  EXPECT_EQ(s.at(77, 2), (Cell{'H', 0x4F}));
}

TEST(ConsoleCputs, EveryByteIsAGlyph) {
  Console c;
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end. Bell, backspace and tab, 7 to 9, must show as glyphs and not act.
  c.cputs(std::string("\x18\x19\x1a\x1b\x07\x08\t\x00\xe1", 9));
  const Screen s = c.snapshot();
  const std::uint8_t expected[] = {0x18, 0x19, 0x1A, 0x1B, 0x07, 0x08, 0x09, 0x00, 0xE1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s.at(i + 1, 1).ch, expected[i]) << i;
  EXPECT_EQ(s.row_text(1), "↑↓→←•◘○ ß" + blanks(71));
}

TEST(ConsoleCputs, CursorOutsideTheWindowStartsAtItsTopLeft) {
  Console c;
  c.window(1, 1, 80, 25);
  c.gotoxy(1, 10);
  c.window(5, 2, 20, 3);
  c.puts_raw("\n\n\n\n");  // cursor to row 6, outside
  c.cputs("in");
  EXPECT_EQ(row(c, 2), blanks(4) + "in" + blanks(74));
}

// Closing screen: the whole-screen window scrolls when the line breaks run past row 25.
TEST(ConsoleCputs, LineBreaksPastTheLastRowScrollTheScreen) {
  Console c;
  c.clrscr();
  std::string text;
  for (int i = 0; i < 17; ++i) text += "\r\n";
  // 17 breaks put first on row 18 and three more put second on row 21. Of the ten further breaks
  // four reach row 25 and six scroll, so the texts end on rows 18 - 6 = 12 and 21 - 6 = 15.
  c.cputs(text + blanks(21) + "first");
  c.cputs("\r\n\r\n\r\n" + blanks(17) + "second");
  c.cputs("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
  EXPECT_EQ(row(c, 12), blanks(21) + "first" + blanks(54));
  EXPECT_EQ(row(c, 15), blanks(17) + "second" + blanks(57));
  EXPECT_EQ(cursor(c), std::make_pair(1, 25));
}

TEST(ConsolePutsRaw, IgnoresTheWindowAndKeepsTheCellColours) {
  Console c;
  c.textcolor(0);
  c.textbackground(7);
  c.clrscr();
  c.textcolor(14);
  c.textbackground(1);
  c.window(10, 10, 20, 12);
  c.gotoxy(1, 1);
  // From the window's corner (10,10) the breaks lead to row 12, column 1, left of the window. The
  // cells there were cleared to 0 on 7 and stay 0x70 although the current colours are 14 on 1.
  c.puts_raw("\r\n\n  Irgend etwas " + std::string(1, '\x84'));
  const Screen s = c.snapshot();
  EXPECT_EQ(s.row_text(12), "  Irgend etwas ä" + blanks(64));
  EXPECT_EQ(s.at(3, 12), (Cell{'I', 0x70}));
  EXPECT_EQ(std::make_pair(s.cursor_x, s.cursor_y), std::make_pair(17, 12));
}

TEST(ConsolePutsRaw, WrapsAfterColumnEighty) {
  Console c;
  c.puts_raw(std::string(80, 'a'));
  EXPECT_EQ(cursor(c), std::make_pair(1, 2));
  c.puts_raw("b");
  EXPECT_EQ(row(c, 2), "b" + blanks(79));
}

TEST(ConsolePutsRaw, ScrollsTheWholeScreenKeepingLastRowColours) {
  Console c;
  c.textcolor(0);
  c.textbackground(7);
  c.window(1, 25, 80, 25);
  c.clrscr();
  c.window(1, 1, 80, 1);
  c.puts_raw("top");
  c.window(1, 24, 80, 24);  // cursor to row 24
  // The first \n moves to row 25, the second runs past it and scrolls all 25 rows, though the
  // window is row 24 alone. The text rises to row 24 with its 0x70, and row 23 shows the 0x07 of
  // the old row 24.
  c.puts_raw("\nlast\n");
  const Screen s = c.snapshot();
  EXPECT_EQ(s.row_text(24), "last" + blanks(76));
  EXPECT_EQ(s.row_text(25), blanks(80));
  EXPECT_EQ(s.row_text(1), blanks(80));  // "top" scrolled away
  EXPECT_EQ(s.at(1, 24).attr, 0x70);
  EXPECT_EQ(s.at(80, 25).attr, 0x70);
  EXPECT_EQ(s.at(1, 23).attr, 0x07);
  EXPECT_EQ(std::make_pair(s.cursor_x, s.cursor_y), std::make_pair(1, 25));
}

TEST(ConsoleCursor, OneCursorForAllOutput) {
  Console c;
  c.window(10, 5, 30, 10);
  c.cputs("ab");
  c.puts_raw("cd");
  c.cputs("ef");
  c.gotoxy(3, 2);
  c.puts_raw("gh");
  c.cputs("ij");
  EXPECT_EQ(row(c, 5), blanks(9) + "abcdef" + blanks(65));
  EXPECT_EQ(row(c, 6), blanks(11) + "ghij" + blanks(65));
}

TEST(ConsoleCursor, GotoxyOutsideTheWindowIsIgnored) {
  // The window is 21 columns by 6 rows, so 22 and 7 are the first values beyond it; (21,6) below
  // is the last cell that is accepted.
  const struct { int x, y; } cases[] = {{0, 1}, {1, 0}, {22, 1}, {1, 7}, {-1, -1}};
  for (const auto& p : cases) {
    Console c;
    c.window(10, 5, 30, 10);
    c.gotoxy(2, 2);
    c.gotoxy(p.x, p.y);
    EXPECT_EQ(cursor(c), std::make_pair(11, 6)) << p.x << "," << p.y;
  }
  Console c;
  c.window(10, 5, 30, 10);
  c.gotoxy(21, 6);
  EXPECT_EQ(cursor(c), std::make_pair(30, 10));
}

TEST(ConsoleCursor, CursorTypeHidesAndShows) {
  Console c;
  EXPECT_TRUE(c.snapshot().cursor_visible);
  c.set_cursor_type(0);
  EXPECT_FALSE(c.snapshot().cursor_visible);
  c.set_cursor_type(2);
  EXPECT_TRUE(c.snapshot().cursor_visible);
}

// The counters count writes, not changes: clearing and writing the same text again must raise the
// row's count. The total also rises for a mere cursor move, and the row above stays as it was.
TEST(ConsoleGeneration, EveryWriteOfARowCounts) {
  Console c;
  c.window(5, 25, 78, 25);
  const auto before = c.row_generation(25);
  const auto others = c.row_generation(24);
  c.cputs("gleich");
  const auto once = c.row_generation(25);
  c.clrscr();
  c.cputs("gleich");
  EXPECT_GT(once, before);
  EXPECT_GT(c.row_generation(25), once);
  EXPECT_EQ(c.row_generation(24), others);
  const auto all = c.generation();
  c.gotoxy(3, 1);
  EXPECT_GT(c.generation(), all);
}

TEST(ScreenFile, TextColoursAndBackgroundsByRow) {
  Console c;
  c.textcolor(12);
  c.textbackground(3);
  c.cputs("Gr\x81\xe1");
  // The file has three blocks of 25 rows: glyphs as UTF-8, text colours and backgrounds, the last
  // two as one hex digit per cell, so colour 12 reads C. Cells never written read 7 on 0.
  const std::string file = sim::screen_file(c.snapshot());
  std::string expected = "-- text\nGrüß" + blanks(76) + "\n";
  for (int y = 2; y <= 25; ++y) expected += blanks(80) + "\n";
  expected += "-- colour\nCCCC" + std::string(76, '7') + "\n";
  for (int y = 2; y <= 25; ++y) expected += std::string(80, '7') + "\n";
  expected += "-- background\n3333" + std::string(76, '0') + "\n";
  for (int y = 2; y <= 25; ++y) expected += std::string(80, '0') + "\n";
  EXPECT_EQ(file, expected);
}

// ---- Through the services: cprintf and printf of the running machine -------------------

struct StillTime : Timebase {
  void delay_ms(unsigned) override {}
  std::int64_t now_us() const override { return 0; }
  std::int64_t utc_us() const override { return 0; }
};
struct MuteSpeaker : Speaker {
  void sound(unsigned) override {}
  void nosound() override {}
};
struct RefusingClock : SystemClock {
  bool set_time(const time&) override { return false; }
  bool set_date(const date&) override { return false; }
};
struct NoHost : Host {
  std::string current_dir() const override { return "/"; }
  std::string path_variable() const override { return ""; }
  std::string find_program(const std::string&, const std::string&) const override { return ""; }
};
struct NoKeys : KeySource {
  void poll(Keyboard&) override {}
  // No key will ever come from here, so a program that waits for one is ended by the exception
  // instead of hanging the test.
  void wait(Keyboard&) override { throw SimulationEnd{}; }
};

class ConsoleServices : public ::testing::Test {
 protected:
  // cprintf, printf and the other free functions act on the installed machine, so a test may rely
  // on them only between SetUp and TearDown; machine_ is taken out before it is destroyed.
  void SetUp() override { install(&machine_); }
  void TearDown() override { install(nullptr); }
  const Console& console() const { return machine_.console; }
  StillTime time_;
  MuteSpeaker speaker_;
  RefusingClock clock_;
  NoHost host_;
  NoKeys keys_;
  // Built from the five members above and so declared last: members are constructed in the order
  // of their declaration.
  Machine machine_{time_, speaker_, clock_, host_, keys_};
};

TEST_F(ConsoleServices, ProgramTextsReachTheCellsAsCodePageBytes) {
  sigzeit::cprintf("äöüÄÖÜß│─┬┘%c%c%c%c", 0x18, 0x19, 0x1A, 0x1B);
  const std::uint8_t expected[] = {0x84, 0x94, 0x81, 0x8E, 0x99, 0x9A, 0xE1, 0xB3,
                                   0xC4, 0xC2, 0xD9, 0x18, 0x19, 0x1A, 0x1B};
  const Screen s = console().snapshot();
  for (int i = 0; i < 15; ++i) EXPECT_EQ(s.at(i + 1, 1).ch, expected[i]) << i;
  // Each umlaut and line character is several bytes in UTF-8 but must take one cell: 11 characters
  // and 4 %c values fill 15, and the 16th is still blank.
  EXPECT_EQ(s.at(16, 1).ch, ' ');
}

TEST_F(ConsoleServices, PrintfSendsNewlineAsCrLfInTheClearedColours) {
  sigzeit::textcolor(0);
  sigzeit::textbackground(7);
  sigzeit::window(1, 1, 80, 25);
  sigzeit::clrscr();
  // The text starts with \r and two \n from the top left, so it lands on row 3; the d follows two
  // blanks, in column 3, and has the 0 on 7 that clrscr left there.
  sigzeit::printf("\r\n\n  des COM-Port:%d -->Status: %X jetzt!", 4, 0xFF);
  const Screen s = console().snapshot();
  EXPECT_EQ(s.row_text(3), "  des COM-Port:4 -->Status: FF jetzt!" + blanks(43));
  EXPECT_EQ(s.at(3, 3), (Cell{'d', 0x70}));
}

}  // namespace
}  // namespace sigzeit::pc
