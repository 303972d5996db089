// The PC services the program calls, under the names it calls them by.
// Each call goes to the machine that runs (machine.h); the program never learns which one it is.
#pragma once

#include <cstdint>
#include <string>

namespace sigzeit {

// ---- Text console and keyboard -------------------------------------------------------------
// Coordinates are 1-based; a window that leaves the 80 x 25 screen or is inverted is ignored.
void window(int left, int top, int right, int bottom);
void clrscr();
void textcolor(int color);       // 0-15
void textbackground(int color);  // only color % 8 counts
// Formatted output in the window, current colours; texts are UTF-8 in the source and reach
// the screen as code page 437 bytes. "\r" to the window's first column, "\n" one row down.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Output at the cursor ignoring the window and keeping the colours of the cells it
// overwrites; "\n" is sent as CR LF.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gotoxy(int x, int y);  // window-relative; ignored outside the window
void _setcursortype(int kind);  // 0 hidden, 2 normal
int kbhit();                    // non-zero when a key byte is waiting; never waits
int getch();                    // waits; 13 ENTER, 27 ESC, 0 then scan code for extended keys

// ---- Speaker and the 1 ms wait -------------------------------------------------------------
void sound(unsigned hz);
void nosound();
void delay(unsigned ms);

// ---- I/O ports and the BIOS data area -------------------------------------------------------
std::uint8_t inportb(int port);
void outportb(int port, std::uint8_t value);
void outport(int port, std::uint16_t value);  // low byte to port, high byte to port + 1
std::uint16_t peek(unsigned segment, unsigned offset);  // one word of the BIOS data area

// ---- DOS clock ------------------------------------------------------------------------------
struct time {
  std::uint8_t ti_min = 0;
  std::uint8_t ti_hour = 0;
  std::uint8_t ti_hund = 0;
  std::uint8_t ti_sec = 0;
};
struct date {
  std::int16_t da_year = 0;
  std::int8_t da_day = 0;
  std::int8_t da_mon = 0;
};
// The wall time is German legal time. The result tells whether the clock was set.
bool settime(const time* t);
bool setdate(const date* d);

// ---- Files and paths ------------------------------------------------------------------------
// Current directory first, then each PATH directory; the DOS name "sigzeit.exe" finds the
// program "sigzeit". Empty when nowhere.
std::string searchpath(const std::string& name);
void fnsplit(const std::string& path, std::string& drive, std::string& dir, std::string& name,
             std::string& ext);
// Puts a "/" after a directory that lacks one and a "." before an extension that lacks one.
void fnmerge(std::string& path, const std::string& drive, const std::string& dir,
             const std::string& name, const std::string& ext);

inline constexpr int o_rdwr = 0x0004;
inline constexpr int o_binary = 0x8000;
struct Stream;  // a stream attached to a handle: positions and closes it
// Opens an existing file for reading and writing, never creating or truncating it; names
// match without regard to case. -1 when it is missing or cannot be written.
int open(const std::string& path, int access);
Stream* fdopen(int handle, const char* mode);
int fseek(Stream* stream, long offset, int whence);  // whence 0 from the start, 2 from the end
int _read(int handle, void* buffer, unsigned length);
int _write(int handle, const void* buffer, unsigned length);
int eof(int handle);  // 1 at or beyond the end of the file
int fclose(Stream* stream);  // closes the handle too

}  // namespace sigzeit
