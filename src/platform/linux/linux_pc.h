// The Linux devices behind the emulated PC: terminal, serial ports, sound card, system clock.
// Only the real program links them; tests reach them through their seams.
#pragma once

#include <memory>
#include <string>

#include "platform/devices.h"

namespace sigzeit::pc::linux_pc {

// sound.cpp: the 800 Hz tone on the sound card through ALSA; silent when there is none.
std::unique_ptr<Speaker> make_alsa_speaker();

// system_clock.cpp: sets the system clock, reading the wall time as German legal time.
std::unique_ptr<SystemClock> make_system_clock();

// serial_port.cpp: a real serial port (ttyS, ttyUSB, ttyACM). A device that cannot be opened
// gives a backend that does not answer.
std::shared_ptr<SerialBackend> open_serial_port(const std::string& device);

// Why port, opened on device, does not answer, as one German line for the messages shown
// before the first page; empty when it answers.
std::string serial_port_problem(const std::string& device, SerialBackend& port);

// run.cpp: builds the Linux PC, runs the program on it and restores the terminal. Exit code.
int run();

}  // namespace sigzeit::pc::linux_pc
