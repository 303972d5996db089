// What the decoding tests share: minute telegrams as bits, scripts of pulse lengths for the
// test receiver line, and readers of screen cells. Knows only the program's globals and
// the simulated PC.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/program.h"
#include "platform/cp437.h"
#include "platform/devices.h"
#include "platform/machine.h"
#include "platform/sim/harness.h"
#include "support/pulses.h"

namespace sigzeit::test {

// The glyphs of columns x1 to x2 of row y, as UTF-8.
inline std::string cells(const pc::Screen& screen, int x1, int x2, int y) {
  std::string s;
  for (int x = x1; x <= x2; ++x) s += pc::cp437_glyph_utf8(screen.at(x, y).ch);
  return s;
}
inline int colour_at(const pc::Screen& screen, int x, int y) {
  return screen.at(x, y).attr & 0x0F;
}
inline int background_at(const pc::Screen& screen, int x, int y) {
  return (screen.at(x, y).attr >> 4) & 0x07;
}
// The screen as it stands now, from inside a program run.
inline pc::Screen screen_now() {
  return pc::machine().console.snapshot();
}

// One minute telegram, fields as decimal numbers.
struct Telegramm {
  int minute = 0;
  int stunde = 0;
  int tag = 1;
  int wochentag = 1;
  int monat = 1;
  int jahr = 27;
  bool sommer = false;
  bool reserve = false;
  bool ankuendigung = false;
  bool schaltsekunde = false;
};

// Seconds 0 to 58 with BCD fields and even parities.
inline std::array<std::uint8_t, 59> bits_of(const Telegramm& t) {
  std::array<std::uint8_t, 59> b{};
  auto bcd = [&b](int first, int count, int value) {
    const int code = (value / 10) * 16 + value % 10;
    for (int i = 0; i < count; ++i) b[static_cast<std::size_t>(first + i)] = (code >> i) & 1;
  };
  auto parity = [&b](int first, int parity_second) {
    int ones = 0;
    for (int s = first; s < parity_second; ++s) ones += b[static_cast<std::size_t>(s)];
    b[static_cast<std::size_t>(parity_second)] = static_cast<std::uint8_t>(ones & 1);
  };
  b[15] = t.reserve;
  b[16] = t.ankuendigung;
  b[17] = t.sommer;
  b[18] = !t.sommer;
  b[19] = t.schaltsekunde;
  b[20] = 1;
  bcd(21, 7, t.minute);
  parity(21, 28);
  bcd(29, 6, t.stunde);
  parity(29, 35);
  bcd(36, 6, t.tag);
  bcd(42, 3, t.wochentag);
  bcd(45, 5, t.monat);
  bcd(50, 8, t.jahr);
  parity(36, 58);
  return b;
}

// A phase of the receiver line: active (CTS up) or not, for a number of milliseconds.
struct Phase {
  bool active = false;
  std::int64_t ms = 0;
};

// One second: a pulse of pulse_ms (none when 0), then the pause; a faulty pulse of extra_ms
// may follow 300 ms after the pulse's end.
inline void add_second(std::vector<Phase>& phases, std::int64_t pulse_ms,
                       std::int64_t extra_ms = 0) {
  phases.push_back({true, pulse_ms});
  if (extra_ms == 0) {
    phases.push_back({false, 1000 - pulse_ms});
    return;
  }
  phases.push_back({false, 300});
  phases.push_back({true, extra_ms});
  phases.push_back({false, 1000 - pulse_ms - 300 - extra_ms});
}

// The phases of one minute: a pulse of 100 ms per 0 and 200 ms per 1 at the start of every
// second, the rest of the second pause; second 59 is all pause.
inline void add_minute(std::vector<Phase>& phases, const std::array<std::uint8_t, 59>& bits) {
  for (std::uint8_t bit : bits) add_second(phases, bit == 1 ? 200 : 100);
  phases.push_back({false, 1000});
}

// The minute of 07:05 on Wednesday 3 May 2027, winter time, and the one after it.
inline const Telegramm erste{5, 7, 3, 3, 5, 27};
inline const Telegramm zweite{6, 7, 3, 3, 5, 27};

// The state the earlier stages leave for decoding: COM1, CTS, the pulse is the active state,
// windows around the centres, and the line last seen in the pause (the search stage does not
// record the edge that ends the minute gap).
inline void set_up_as_after_search(std::uint8_t low = 100, std::uint8_t high = 200) {
  adr = 0x3F8;
  pin_byte = 0x10;
  impuls = 0;
  low_m = low;
  high_m = high;
  low_grenzen();
  high_grenzen();
  anzeige = 1;
}

// Options for a run of a piece of the program: the test folder, which holds no machine file,
// stands as the program's directory.
inline sim::Options piece_options() {
  sim::Options o;
  o.dir = std::filesystem::path(SIGZEIT_TEST_DIR) / "decoding";
  return o;
}

// Options that run the decoding stage against a scripted line.
inline sim::Options decoding_run(std::vector<Phase> phases, std::uint8_t low = 100,
                                 std::uint8_t high = 200) {
  sim::Options o = piece_options();
  o.limit_ms = 600'000;  // the tests end the stage with ESC long before
  std::vector<Level> levels;
  for (const Phase& p : phases) levels.push_back(p.active ? up_ms(p.ms) : down_ms(p.ms));
  o.com[0] = pulse_line(std::move(levels));
  o.program = [low, high] {
    set_up_as_after_search(low, high);
    decodierung();
  };
  return o;
}

// The status lines that minute marks wrote (the page's drawing writes row 25 at time 0).
inline std::vector<sim::StatusLine> evaluations(const sim::Result& r) {
  std::vector<sim::StatusLine> v;
  for (const sim::StatusLine& s : r.status)
    if (s.at_ms > 0) v.push_back(s);
  return v;
}

}  // namespace sigzeit::test
