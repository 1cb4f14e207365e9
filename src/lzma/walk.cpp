#include "lzma/walk.h"

#include "lzma/naming.h"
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

using node_ref = std::shared_ptr<const walked_directory>;

bool is_directory(const std::string &name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string joined(const std::string &directory, const char *entry) {
  if (!directory.empty() && directory.back() == '/')
    return directory + entry;
  return directory + "/" + entry;
}

// Opens `name` in the directory open as `at` as a directory to be read,
// never through a link: a directory swapped for one after it was examined is
// not walked into. The descriptor, or -1 with errno set.
int open_to_read(int at, const std::string &name) {
  return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the directory open as fd other than "." and "..", sorted by
// their bytes; 0, or the errno of the first step that failed (then names is
// incomplete). fd stays open.
int read_names(int fd, std::vector<std::string> &names) {
  // The listing gets a descriptor of its own, which closedir closes.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0)
    return errno;
  DIR *dir = ::fdopendir(own);
  if (dir == nullptr) {
    int error = errno;
    ::close(own);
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

// The node of a directory just opened as fd under `parent` by `name`.
node_ref node_for(int fd, const node_ref &parent, const std::string &name) {
  auto node = std::make_shared<walked_directory>();
  node->parent = parent;
  node->name = name;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    node->dev = st.st_dev;
    node->ino = st.st_ino;
  }
  return node;
}

// Appends the entries of the directory open as `here` (named `path`, walked
// as `self`). Only the chain of directories down to this one is open.
void walk(const std::string &path, const node_ref &self, const directory_ref &here,
          std::vector<input_entry> &entries) {
  std::vector<std::string> names;
  if (int error = read_names(here->fd, names)) {
    entries.push_back({path, true, error, self->parent});
    return;
  }
  for (const std::string &name : names) {
    std::string below = joined(path, name.c_str());
    struct stat st;
    if (::fstatat(here->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
      entries.push_back({below, true, 0, self});
      continue;
    }
    int fd = open_to_read(here->fd, name);
    if (fd < 0) {
      entries.push_back({below, true, errno, self});
      continue;
    }
    auto opened = std::make_shared<const directory>(fd, here);
    walk(below, node_for(fd, self, name), opened, entries);
  }
}

// The walked directory open again: the handle still held, or a new one from
// its parent's (by its name there, no link followed), which must be the
// directory that was walked.
directory_ref reopen(const walked_directory &node) {
  if (directory_ref held = node.open.lock())
    return held;
  directory_ref parent;
  if (node.parent && !(parent = reopen(*node.parent)))
    return nullptr;
  int fd = ::openat(parent ? parent->fd : AT_FDCWD, node.name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    fd = ::openat(parent ? parent->fd : AT_FDCWD, node.name.c_str(),
                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != node.dev ||
      st.st_ino != node.ino) {
    ::close(fd);
    return nullptr;
  }
  auto opened = std::make_shared<const directory>(fd, parent);
  node.open = opened;
  return opened;
}

} // namespace

std::vector<input_entry> walk_operands(const std::vector<std::string> &operands) {
  std::vector<input_entry> entries;
  for (const std::string &operand : operands) {
    if (!recursive || !is_directory(operand)) {
      entries.push_back({operand, false, 0, nullptr});
      continue;
    }
    // The operand's own path is resolved as the system does; its last
    // component must be the directory itself.
    int fd = open_to_read(AT_FDCWD, operand);
    if (fd < 0) {
      entries.push_back({operand, true, errno, nullptr});
      continue;
    }
    auto opened = std::make_shared<const directory>(fd, nullptr);
    walk(operand, node_for(fd, nullptr, operand), opened, entries);
  }
  return entries;
}

directory_ref open_entry_directory(const input_entry &entry) {
  if (!entry.in)
    return open_directory_of(entry.name);
  // The directory opened last stays open (with the chain above it) until the
  // next one is, so that the next entry nearby opens nothing or one
  // directory; one chain for the whole run, however many operands.
  static directory_ref last;
  last = reopen(*entry.in);
  return last;
}

uint64_t bytes_to_read(const std::vector<input_entry> &entries) {
  uint64_t total = 0;
  for (const input_entry &entry : entries) {
    if (entry.walk_error != 0)
      continue;
    struct stat st;
    if (entry.in) {
      const directory_ref at = open_entry_directory(entry);
      if (!at || ::fstatat(at->fd, base_of(entry.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
    } else if (::stat(entry.name.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISREG(st.st_mode))
      total += static_cast<uint64_t>(st.st_size);
    else if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
      return UINT64_MAX;
  }
  return total;
}

bool report_walk_error(const input_entry &entry) {
  if (entry.walk_error == 0)
    return false;
  std::cerr << std::string(invocation_name) + ": " + entry.name +
                   ": cannot read directory: " + std::strerror(entry.walk_error) + "\n";
  return true;
}

} // namespace lzma
