// Where the program lies on the simulated PC: a directory, a PATH and a program file that
// need not exist on disk. Reads nothing of the real environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/devices.h"

namespace sigzeit::sim {

class SimHost : public pc::Host {
 public:
  // program_in_dir: the program file "sigzeit" lies in dir.
  SimHost(std::filesystem::path dir, std::optional<std::filesystem::path> current_dir,
          std::string path_variable, bool program_in_dir);
  std::string current_dir() const override;
  std::string path_variable() const override { return path_variable_; }
  // dir/"sigzeit" when dir is the program's directory and name is "sigzeit" or "sigzeit.exe"
  // in any case; otherwise empty.
  std::string find_program(const std::string& dir, const std::string& name) const override;

 private:
  std::filesystem::path dir_;
  std::filesystem::path current_dir_;
  std::string path_variable_;
  bool program_in_dir_ = true;
};

}  // namespace sigzeit::sim
