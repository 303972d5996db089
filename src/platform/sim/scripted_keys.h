// Keys from a script: each pressed once its time has come and, if it asks for one, once the
// screen shows its text. Knows the screen only through the console's counters and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/sim/harness.h"
#include "platform/sim/virtual_time.h"

namespace sigzeit::sim {

class ScriptedKeys : public pc::KeySource {
 public:
  ScriptedKeys(std::vector<ScriptedKey> keys, VirtualTime& time)
      : keys_(std::move(keys)), time_(time) {}
  // The screen whose text the keys wait for; without one a key that waits for a text never
  // comes.
  void watch(const pc::Console& console) { console_ = &console; }

  // Presses the next key if it is due; at most one key per call.
  void poll(pc::Keyboard& keyboard) override;
  // Lets time pass in 1 ms steps until a key is due. Throws pc::SimulationEnd when no key is
  // left or the next one waits for a text that the unchanging screen does not show.
  void wait(pc::Keyboard& keyboard) override;

 private:
  std::vector<ScriptedKey> keys_;
  VirtualTime& time_;
  const pc::Console* console_ = nullptr;
  std::size_t next_ = 0;
  // The text test of the next key, done again only when the screen has changed.
  bool text_checked_ = false;
  std::uint64_t checked_generation_ = 0;
  bool text_shown_ = false;

  bool due();
  bool text_shown();
  void press(pc::Keyboard& keyboard);
};

}  // namespace sigzeit::sim
