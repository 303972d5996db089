// The BIOS data area as far as the program reads it: the table of COM port base addresses at
// segment 0x0040, offsets 0-7. Everything else in the area reads 0.
#pragma once

#include <array>
#include <cstdint>

namespace sigzeit::pc {

inline constexpr std::array<std::uint16_t, 4> com_bases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

class BiosTable {
 public:
  void set_com(int number, std::uint16_t base) { com_.at(number - 1) = base; }  // 1-4
  std::uint16_t com(int number) const { return com_.at(number - 1); }
  std::uint16_t peek(unsigned segment, unsigned offset) const {
    if (segment != 0x0040 || offset > 6 || offset % 2 != 0) return 0;
    return com_[offset / 2];
  }
  void clear() { com_ = {}; }

 private:
  std::array<std::uint16_t, 4> com_{};
};

}  // namespace sigzeit::pc
