#include "lzma/walk.h"

#include "lzma/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {
namespace {

bool is_directory(const std::string &name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string joined(const std::string &directory, const char *entry) {
  if (!directory.empty() && directory.back() == '/')
    return directory + entry;
  return directory + "/" + entry;
}

// The names in a directory other than "." and "..", sorted by their bytes;
// 0, or the errno of the first step that failed (then names is incomplete).
int read_names(const std::string &directory, std::vector<std::string> &names) {
  // Opened without following a link: a directory swapped for one after it
  // was examined is not walked into.
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno;
  DIR *dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return error;
  }
  int error = 0;
  for (;;) {
    errno = 0;
    struct dirent *entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // std::string compares as unsigned bytes, whatever the locale.
  std::sort(names.begin(), names.end());
  return error;
}

void walk(const std::string &directory, std::vector<input_entry> &entries) {
  std::vector<std::string> names;
  if (int error = read_names(directory, names)) {
    entries.push_back({directory, true, error});
    return;
  }
  for (const std::string &name : names) {
    std::string path = joined(directory, name.c_str());
    if (is_directory(path))
      walk(path, entries);
    else
      entries.push_back({path, true, 0});
  }
}

} // namespace

std::vector<input_entry> walk_operands(const std::vector<std::string> &operands) {
  std::vector<input_entry> entries;
  for (const std::string &operand : operands) {
    if (recursive && is_directory(operand))
      walk(operand, entries);
    else
      entries.push_back({operand, false, 0});
  }
  return entries;
}

bool report_walk_error(const input_entry &entry) {
  if (entry.walk_error == 0)
    return false;
  std::cerr << invocation_name << ": " << entry.name
            << ": cannot read directory: " << std::strerror(entry.walk_error) << "\n";
  return true;
}

} // namespace lzma
