// Where the program is found on Linux: the working directory, PATH, and program files in a
// directory. Knows nothing of the program.
#pragma once

#include <string>

#include "platform/devices.h"

namespace sigzeit::pc::linux_pc {

class LinuxHost final : public Host {
 public:
  std::string current_dir() const override;
  std::string path_variable() const override;  // empty when PATH is not set
  // dir/entry for the regular executable file whose name is name, or name without a
  // trailing ".exe", ignoring case; empty when dir holds none.
  std::string find_program(const std::string& dir, const std::string& name) const override;
};

}  // namespace sigzeit::pc::linux_pc
