// The PC's I/O port space: device models claim address ranges; a port nobody claims reads
// 0xFF and ignores writes.
#pragma once

#include <cstdint>
#include <vector>

namespace sigzeit::pc {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint8_t read(std::uint16_t offset) = 0;  // offset from the claimed base
  virtual void write(std::uint16_t offset, std::uint8_t value) = 0;
};

class PortBus {
 public:
  // Ports base .. base + count - 1 go to device (not owned). Later claims win.
  void claim(std::uint16_t base, std::uint16_t count, PortDevice* device);
  void clear() { claims_.clear(); }
  std::uint8_t in(std::uint16_t port);
  void out(std::uint16_t port, std::uint8_t value);
  void out16(std::uint16_t port, std::uint16_t value);  // low byte to port, high to port + 1

 private:
  struct Claim {
    std::uint16_t base = 0;
    std::uint16_t count = 0;
    PortDevice* device = nullptr;
  };
  std::vector<Claim> claims_;
};

}  // namespace sigzeit::pc
