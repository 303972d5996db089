// Screens as readable text files for the tests: glyphs, text colours, backgrounds.
// Depends only on the screen model.
#include <string>

#include "platform/console.h"
#include "platform/sim/harness.h"

namespace sigzeit::sim {

std::string screen_file(const pc::Screen& screen) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string s = "-- text\n";
  for (int y = 1; y <= pc::screen_rows; ++y) s += screen.row_text(y) + '\n';
  s += "-- colour\n";
  for (int y = 1; y <= pc::screen_rows; ++y) {
    for (int x = 1; x <= pc::screen_columns; ++x) s += hex[screen.at(x, y).attr & 0x0F];
    s += '\n';
  }
  s += "-- background\n";
  for (int y = 1; y <= pc::screen_rows; ++y) {
    for (int x = 1; x <= pc::screen_columns; ++x) s += hex[(screen.at(x, y).attr >> 4) & 0x07];
    s += '\n';
  }
  return s;
}

}  // namespace sigzeit::sim
