// The built-in simulated receiver: a DCF77 transmitter model and a receiver module behind a
// COM port's modem-status line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices.h"

namespace sigzeit::pc {

// options: the words after "sim" in the machine file. On a word it cannot take, returns null
// and sets error to a German message that quotes the word.
std::shared_ptr<SerialBackend> make_sim_receiver(const std::vector<std::string>& options,
                                                 const Timebase& time, std::string& error);

}  // namespace sigzeit::pc
