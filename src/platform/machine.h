// The emulated PC: the device models and the backends behind them. Exactly one machine runs
// at a time; the services of services.h go to it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bios_table.h"
#include "console.h"
#include "devices.h"
#include "keyboard.h"
#include "port_bus.h"
#include "uart.h"

namespace sigzeit::pc {

class Machine {
 public:
  Machine(Timebase& time, Speaker& speaker, SystemClock& clock, Host& host, KeySource& keys)
      : time(time), speaker(speaker), clock(clock), host(host), keys(keys) {}

  // Puts a UART for COM number (1-4) on its standard base address with backend behind it
  // and lists it in the BIOS table.
  void attach_com(int number, std::shared_ptr<SerialBackend> backend);
  // Lets observer see every MSR read of every COM port, also of ports attached later; null
  // ends it.
  void watch_msr(MsrObserver* observer);

  Console console;
  Keyboard keyboard;
  PortBus ports;
  BiosTable bios;
  Timebase& time;
  Speaker& speaker;
  SystemClock& clock;
  Host& host;
  KeySource& keys;

 private:
  std::array<std::shared_ptr<SerialBackend>, 4> backends_{};
  std::array<std::unique_ptr<Uart>, 4> uarts_{};
  MsrObserver* msr_observer_ = nullptr;
};

// The machine that runs; the services use it. Installed by whoever starts the program.
Machine& machine();
void install(Machine* m);

}  // namespace sigzeit::pc
