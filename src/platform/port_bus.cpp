// The I/O port space: each access goes to the device whose claim covers the port, the latest
// claim first. Knows no device.
#include "port_bus.h"

namespace sigzeit::pc {

namespace {
bool covers(std::uint16_t base, std::uint16_t count, std::uint16_t port) {
  return port >= base && port - base < count;
}
}  // namespace

void PortBus::claim(std::uint16_t base, std::uint16_t count, PortDevice* device) {
  claims_.push_back(Claim{base, count, device});
}

std::uint8_t PortBus::in(std::uint16_t port) {
  for (auto it = claims_.rbegin(); it != claims_.rend(); ++it)
    if (covers(it->base, it->count, port))
      return it->device->read(static_cast<std::uint16_t>(port - it->base));
  return 0xFF;
}

void PortBus::out(std::uint16_t port, std::uint8_t value) {
  for (auto it = claims_.rbegin(); it != claims_.rend(); ++it) {
    if (covers(it->base, it->count, port)) {
      it->device->write(static_cast<std::uint16_t>(port - it->base), value);
      return;
    }
  }
}

void PortBus::out16(std::uint16_t port, std::uint16_t value) {
  out(port, static_cast<std::uint8_t>(value & 0xFF));
  out(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

}  // namespace sigzeit::pc
