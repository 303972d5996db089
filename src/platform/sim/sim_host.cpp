// The simulated PC's host: the program's directory as the run's options give it.
#include "platform/sim/sim_host.h"

#include <cctype>
#include <system_error>

namespace sigzeit::sim {

namespace {

// The directory in a form that compares equal however it was spelled ("a/", "a/./", "a").
std::filesystem::path same_form(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::path p = std::filesystem::weakly_canonical(dir.empty() ? "." : dir, error);
  if (error) p = std::filesystem::absolute(dir, error).lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

bool equal_ignoring_case(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// The current directory as a full path; an empty one is the process's own.
std::filesystem::path absolute_dir(const std::filesystem::path& dir) {
  std::error_code error;
  auto p = std::filesystem::absolute(dir.empty() ? "." : dir, error);
  return error ? dir : p.lexically_normal();
}

}  // namespace

SimHost::SimHost(std::filesystem::path dir, std::optional<std::filesystem::path> current_dir,
                 std::string path_variable, bool program_in_dir)
    : dir_(std::move(dir)),
      current_dir_(absolute_dir(current_dir ? *current_dir : dir_)),
      path_variable_(std::move(path_variable)),
      program_in_dir_(program_in_dir) {}

std::string SimHost::current_dir() const {
  return current_dir_.string();
}

std::string SimHost::find_program(const std::string& dir, const std::string& name) const {
  if (!program_in_dir_) return {};
  if (!equal_ignoring_case(name, "sigzeit") && !equal_ignoring_case(name, "sigzeit.exe")) {
    return {};
  }
  if (same_form(dir) != same_form(dir_)) return {};
  return (std::filesystem::path(dir) / "sigzeit").string();
}

}  // namespace sigzeit::sim
