// The machine that runs, and the COM ports it is built with.
#include "machine.h"

#include <stdexcept>

namespace sigzeit::pc {

namespace {
Machine* current = nullptr;
}

Machine& machine() {
  // Fails with an exception here rather than on a null dereference when a service runs before
  // install() or after install(nullptr).
  if (current == nullptr) throw std::logic_error("no PC is running");
  return *current;
}

void install(Machine* m) {
  current = m;
}

void Machine::attach_com(int number, std::shared_ptr<SerialBackend> backend) {
  if (number < 1 || number > 4) throw std::out_of_range("COM port number");
  const auto i = static_cast<std::size_t>(number - 1);
  backends_[i] = std::move(backend);
  uarts_[i] = std::make_unique<Uart>(*backends_[i]);
  // A port attached after watch_msr() gets the observer here, and watch_msr() itself serves the
  // ports already there, so the two calls may come in either order.
  uarts_[i]->set_observer(msr_observer_);
  ports.claim(com_bases[i], 8, uarts_[i].get());
  bios.set_com(number, com_bases[i]);
}

void Machine::watch_msr(MsrObserver* observer) {
  msr_observer_ = observer;
  for (auto& uart : uarts_) {
    if (uart) uart->set_observer(observer);
  }
}

}  // namespace sigzeit::pc
