// Keys from a script, pressed in order at their times or once the screen shows their texts.
#include "platform/sim/scripted_keys.h"

namespace sigzeit::sim {

bool ScriptedKeys::text_shown() {
  const ScriptedKey& key = keys_[next_];
  if (key.after_text.empty()) return true;
  if (console_ == nullptr) return false;
  const std::uint64_t generation = console_->generation();
  if (!text_checked_ || generation != checked_generation_) {
    text_checked_ = true;
    checked_generation_ = generation;
    text_shown_ = console_->snapshot().text().find(key.after_text) != std::string::npos;
  }
  return text_shown_;
}

bool ScriptedKeys::due() {
  if (next_ >= keys_.size()) return false;
  return time_.now_ms() >= keys_[next_].at_ms && text_shown();
}

void ScriptedKeys::press(pc::Keyboard& keyboard) {
  const ScriptedKey& key = keys_[next_++];
  text_checked_ = false;
  if (key.extended) {
    keyboard.press_extended(key.code);
  } else {
    keyboard.press(key.code);
  }
}

void ScriptedKeys::poll(pc::Keyboard& keyboard) {
  if (due()) press(keyboard);
}

void ScriptedKeys::wait(pc::Keyboard& keyboard) {
  for (;;) {
    if (next_ >= keys_.size()) throw pc::SimulationEnd();
    if (due()) {
      press(keyboard);
      return;
    }
    // Its time has come, so only the text is missing; while the program waits nothing else
    // writes to the screen, so the text would never appear.
    const bool only_text_missing = time_.now_ms() >= keys_[next_].at_ms;
    const std::uint64_t before = console_ != nullptr ? console_->generation() : 0;
    time_.idle_ms(1);
    const std::uint64_t after = console_ != nullptr ? console_->generation() : 0;
    if (only_text_missing && before == after) throw pc::SimulationEnd();
  }
}

}  // namespace sigzeit::sim
