// The PC services, each handed to the device model or backend of the machine that runs.
#include "services.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "cp437.h"
#include "machine.h"

namespace sigzeit {

using pc::machine;

namespace {
// Formats like vsnprintf and turns the UTF-8 result into code page 437 bytes.
std::string format_cp437(const char* format, va_list args) {
  // Results of up to 511 bytes are formatted once on the stack; only longer ones pay for a heap
  // buffer and a second formatting pass.
  char small[512];
  va_list copy;
  // vsnprintf uses up the argument list it is given, so the first pass works on a copy and args
  // stays fresh for the second.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // A negative count is a formatting error: the text becomes empty, so cprintf and printf then
  // print nothing and return 0.
  if (n < 0) return {};
  // The count leaves out the terminating zero, hence the strict comparison: 511 bytes fit in
  // small, 512 would lose their last byte and go to big.
  if (static_cast<std::size_t>(n) < sizeof small) return pc::utf8_to_cp437({small, std::size_t(n)});
  // One byte more than the text, because vsnprintf writes a terminating zero; the resize below
  // cuts it off again.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<std::size_t>(n));
  return pc::utf8_to_cp437(big);
}
}  // namespace

void window(int left, int top, int right, int bottom) {
  machine().console.window(left, top, right, bottom);
}
void clrscr() { machine().console.clrscr(); }
void textcolor(int color) { machine().console.textcolor(color); }
void textbackground(int color) { machine().console.textbackground(color); }

int cprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string bytes = format_cp437(format, args);
  va_end(args);
  machine().console.cputs(bytes);
  // Counts code page 437 bytes, not the UTF-8 bytes of the format: "ü" is two bytes in the source
  // and counts as one here.
  return static_cast<int>(bytes.size());
}

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string bytes = format_cp437(format, args);
  va_end(args);
  machine().console.puts_raw(bytes);
  return static_cast<int>(bytes.size());
}

void gotoxy(int x, int y) { machine().console.gotoxy(x, y); }
void _setcursortype(int kind) { machine().console.set_cursor_type(kind); }

int kbhit() {
  auto& m = machine();
  // The source is asked only when the buffer is empty, so the second byte of an extended key is
  // handed out before another key can come in.
  if (!m.keyboard.waiting()) m.keys.poll(m.keyboard);
  return m.keyboard.waiting() ? 1 : 0;
}

int getch() {
  auto& m = machine();
  // One poll takes a key that is already due without waiting. The loop after it calls wait again
  // should that return with nothing, so take always finds a byte.
  if (!m.keyboard.waiting()) m.keys.poll(m.keyboard);
  while (!m.keyboard.waiting()) m.keys.wait(m.keyboard);
  return m.keyboard.take();
}

void sound(unsigned hz) { machine().speaker.sound(hz); }
void nosound() { machine().speaker.nosound(); }
void delay(unsigned ms) { machine().time.delay_ms(ms); }

// Ports are 16 bits wide; higher bits of the int are dropped by the cast.
std::uint8_t inportb(int port) { return machine().ports.in(static_cast<std::uint16_t>(port)); }
void outportb(int port, std::uint8_t value) {
  machine().ports.out(static_cast<std::uint16_t>(port), value);
}
void outport(int port, std::uint16_t value) {
  machine().ports.out16(static_cast<std::uint16_t>(port), value);
}
std::uint16_t peek(unsigned segment, unsigned offset) {
  return machine().bios.peek(segment, offset);
}

bool settime(const time* t) { return machine().clock.set_time(*t); }
bool setdate(const date* d) { return machine().clock.set_date(*d); }

}  // namespace sigzeit
