// The file calls of the PC services on a POSIX system: the program search, splitting and
// joining paths, and the handle and stream calls on the settings file.
// Knows nothing of the settings file's contents; the search goes through the machine's Host.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "machine.h"
#include "services.h"

namespace sigzeit {

struct Stream {
  int handle = -1;
};

namespace {

// A full path for what the host found in a directory that may itself be relative.
std::string absolute_against(const std::string& found, const std::string& current_dir) {
  if (found.empty() || found.front() == '/') return found;
  return (std::filesystem::path(current_dir) / found).lexically_normal().string();
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    const auto la = ca >= 'A' && ca <= 'Z' ? ca + ('a' - 'A') : ca;
    const auto lb = cb >= 'A' && cb <= 'Z' ? cb + ('a' - 'A') : cb;
    if (la != lb) return false;
  }
  return true;
}

// The entry of path's directory whose name matches path's file name without regard to case;
// of several, the first in byte order, so the choice does not depend on the directory's order.
std::optional<std::string> find_ignoring_case(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  const std::string wanted = slash == std::string::npos ? path : path.substr(slash + 1);
  if (wanted.empty()) return std::nullopt;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> matches;
  while (const dirent* e = ::readdir(d)) {
    if (same_ignoring_case(e->d_name, wanted)) matches.emplace_back(e->d_name);
  }
  ::closedir(d);
  if (matches.empty()) return std::nullopt;
  std::sort(matches.begin(), matches.end());
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return prefix + matches.front();
}

// A file nobody may write to counts as read-only, also for a user (root) whom the system
// would let write it anyway.
bool writable_regular_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// Opens path read-write if it is a writable regular file; never creates, truncates or opens a
// device or FIFO (opening a serial device would already move its control lines).
int open_regular(const std::string& path) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !writable_regular_file(before)) return -1;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat after {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &after) != 0 || !writable_regular_file(after) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string searchpath(const std::string& name) {
  const pc::Host& host = pc::machine().host;
  const std::string current = host.current_dir();
  std::vector<std::string> dirs{current};
  const std::string path_variable = host.path_variable();
  if (!path_variable.empty()) {
    std::size_t start = 0;
    for (;;) {
      const auto colon = path_variable.find(':', start);
      const std::string entry = path_variable.substr(start, colon - start);
      dirs.push_back(entry.empty() ? current : entry);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const auto& dir : dirs) {
    const std::string found = host.find_program(dir, name);
    if (!found.empty()) return absolute_against(found, current);
  }
  return {};
}

void fnsplit(const std::string& path, std::string& drive, std::string& dir, std::string& name,
             std::string& ext) {
  drive.clear();
  const auto slash = path.rfind('/');
  const auto file_start = slash == std::string::npos ? 0 : slash + 1;
  dir = path.substr(0, file_start);
  const std::string file = path.substr(file_start);
  const auto dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) {  // a leading dot names a hidden file
    name = file;
    ext.clear();
  } else {
    name = file.substr(0, dot);
    ext = file.substr(dot);
  }
}

void fnmerge(std::string& path, const std::string& drive, const std::string& dir,
             const std::string& name, const std::string& ext) {
  path = drive + dir;
  if (!dir.empty() && dir.back() != '/') path += '/';
  path += name;
  if (!ext.empty() && ext.front() != '.') path += '.';
  path += ext;
}

int open(const std::string& path, int access) {
  if ((access & o_rdwr) == 0 || path.empty()) return -1;  // the program only opens read-write
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return open_regular(path);
  if (errno != ENOENT) return -1;
  const auto other_case = find_ignoring_case(path);
  return other_case ? open_regular(*other_case) : -1;
}

Stream* fdopen(int handle, const char* mode) {
  if (handle < 0 || mode == nullptr || ::fcntl(handle, F_GETFD) < 0) return nullptr;
  return new (std::nothrow) Stream{handle};
}

int fseek(Stream* stream, long offset, int whence) {
  if (stream == nullptr) return -1;
  int how = 0;
  switch (whence) {
    case 0:
      how = SEEK_SET;
      break;
    case 1:
      how = SEEK_CUR;
      break;
    case 2:
      how = SEEK_END;
      break;
    default:
      return -1;
  }
  return ::lseek(stream->handle, offset, how) < 0 ? -1 : 0;
}

int _read(int handle, void* buffer, unsigned length) {
  if (handle < 0 || (buffer == nullptr && length > 0)) return -1;
  ssize_t n = 0;
  do {
    n = ::read(handle, buffer, length);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int _write(int handle, const void* buffer, unsigned length) {
  if (handle < 0 || (buffer == nullptr && length > 0)) return -1;
  ssize_t n = 0;
  do {
    n = ::write(handle, buffer, length);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int eof(int handle) {
  if (handle < 0) return -1;
  struct stat st {};
  if (::fstat(handle, &st) != 0) return -1;
  const off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position < 0) return -1;
  return position >= st.st_size ? 1 : 0;
}

int fclose(Stream* stream) {
  if (stream == nullptr) return -1;
  const int result = ::close(stream->handle);
  delete stream;
  return result == 0 ? 0 : -1;
}

}  // namespace sigzeit
