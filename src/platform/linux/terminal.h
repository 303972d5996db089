// The terminal front end of the Linux PC: draws the console model with ncursesw and turns
// the keys typed into PC key codes. Knows the console and keyboard models, not the program.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace sigzeit::pc::linux_pc {

// The bytes getch delivers for one result of wget_wch: function_key when it returned
// KEY_CODE_YES (code is then a KEY_ constant), else code is the character typed. Extended
// keys give 0 and their scan code; keys without a PC code give nothing.
std::vector<std::uint8_t> key_bytes(bool function_key, std::uint32_t code);

// Terminal colours (curses colour numbers) for a PC attribute on a terminal with colors
// colours: with 16 or more the bright text colours are 8-15, else bold stands for bright.
struct TerminalColours {
  short fg = 7;
  short bg = 0;
  bool bold = false;
  bool operator==(const TerminalColours&) const = default;
};
TerminalColours terminal_colours(std::uint8_t attr, int colors);

// Rows 1-24 of a screen as plain lines without trailing blanks, each ended by "\n": what
// stays in the terminal after the program, with the prompt following on row 25.
std::string closing_lines(const Screen& screen);

class Terminal final : public KeySource {
 public:
  Terminal() = default;
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes over the terminal and draws console from a thread of its own until stop().
  // Throws std::runtime_error (German text) when the terminal cannot be used.
  void start(const Console& console);
  // Ends drawing and gives the terminal back as it was; harmless when already done. Safe
  // from any thread.
  void stop();

  void poll(Keyboard& keyboard) override;  // moves the keys typed so far, never waits
  void wait(Keyboard& keyboard) override;  // blocks until a key has been typed

 private:
  void front_end(const Console* console);

  std::mutex stop_mutex_;  // serialises start and stop
  std::thread thread_;
  std::mutex keys_mutex_;
  std::condition_variable key_typed_;
  std::deque<std::uint8_t> keys_;
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  bool running_ = false;     // the front end has taken the terminal
  bool stopping_ = false;    // asked to give it back
  std::string start_error_;  // why the front end could not start
};

}  // namespace sigzeit::pc::linux_pc
