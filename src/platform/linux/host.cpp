// The host directories on Linux and the case-blind search for the program file, as a DOS
// path search found "SIGZEIT.EXE" under any spelling. Linux only.
#include "platform/linux/host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace sigzeit::pc::linux_pc {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_program_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string join(const std::string& dir, const std::string& entry) {
  if (dir.empty()) return entry;
  return dir.back() == '/' ? dir + entry : dir + "/" + entry;
}
}  // namespace

std::string LinuxHost::current_dir() const {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string LinuxHost::path_variable() const {
  const char* path = std::getenv("PATH");
  return path == nullptr ? std::string{} : std::string{path};
}

std::string LinuxHost::find_program(const std::string& dir, const std::string& name) const {
  // The names that count, in lower case: name itself and name without ".exe".
  std::vector<std::string> wanted{lower(name)};
  if (wanted[0].size() > 4 && wanted[0].ends_with(".exe"))
    wanted.push_back(wanted[0].substr(0, wanted[0].size() - 4));

  // Most often the file is spelt exactly so or in lower case.
  std::vector<std::string> quick{name, wanted[0]};
  if (wanted.size() > 1) {
    quick.push_back(name.substr(0, name.size() - 4));
    quick.push_back(wanted[1]);
  }
  for (const auto& entry : quick) {
    const std::string path = join(dir, entry);
    if (is_program_file(path)) return path;
  }

  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (const dirent* e = readdir(d)) {
    const std::string entry_lower = lower(e->d_name);
    bool match = false;
    for (const auto& w : wanted) match = match || entry_lower == w;
    if (match && is_program_file(join(dir, e->d_name))) {
      found = join(dir, e->d_name);
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace sigzeit::pc::linux_pc
