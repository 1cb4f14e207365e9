#include "lzma/system_limits.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace lzma {
namespace {

// Where this process's cgroup v2 group is: the mount point of the cgroup2
// file system, and the group's path below it (the "0::" line of
// /proc/self/cgroup). The mount point is empty when there is none.
struct group_place {
  std::string mount;
  std::string path;
};

group_place own_group() {
  group_place place;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; place.mount.empty() && std::getline(mounts, line);) {
    size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0)
      continue;
    std::istringstream fields(line);
    std::string id, parent, device, root;
    fields >> id >> parent >> device >> root >> place.mount;
  }
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);)
    if (line.compare(0, 3, "0::") == 0)
      place.path = line.substr(3);
  return place;
}

// The words of the first line of a file of the group; empty when unreadable.
std::string first_line(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Calls visit with the directory of each group from this process's own up to
// the mount point, since the settings of a group bind all groups below it.
template <typename Visit> void each_group(Visit visit) {
  group_place place = own_group();
  if (place.mount.empty())
    return;
  std::string path = place.path;
  for (;;) {
    while (!path.empty() && path.back() == '/')
      path.pop_back();
    visit(place.mount + path);
    size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos)
      return;
    path.resize(slash);
  }
}

uint64_t number_or(const std::string &text, uint64_t otherwise) {
  if (text.empty() || text[0] < '0' || text[0] > '9')
    return otherwise;
  return std::strtoull(text.c_str(), nullptr, 10);
}

// A field of memory.stat, 0 when missing.
uint64_t memory_stat(const std::string &group, const std::string &key) {
  std::ifstream in(group + "/memory.stat");
  for (std::string name, value; in >> name >> value;)
    if (name == key)
      return number_or(value, 0);
  return 0;
}

// A field of /proc/self/status in kB, as bytes; 0 when missing.
uint64_t own_status(const std::string &key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
        line[key.size()] == ':')
      return number_or(line.substr(line.find_first_not_of(" \t", key.size() + 1)), 0) * 1024;
  return 0;
}

uint64_t below_limit(int resource, uint64_t in_use) {
  struct rlimit limit;
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return UINT64_MAX;
  uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
  return cap > in_use ? cap - in_use : 0;
}

} // namespace

unsigned usable_processors() {
  uint64_t count = 0;
  cpu_set_t mask;
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0)
    count = static_cast<uint64_t>(CPU_COUNT(&mask));
  if (count == 0) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<uint64_t>(online) : 1;
  }
  each_group([&](const std::string &group) {
    std::istringstream words(first_line(group + "/cpu.max"));
    std::string quota;
    uint64_t period = 0;
    if (words >> quota >> period && quota != "max" && period > 0) {
      uint64_t allowed = (number_or(quota, UINT64_MAX / 2) + period - 1) / period;
      count = std::min(count, std::max<uint64_t>(allowed, 1));
    }
  });
  return static_cast<unsigned>(std::min<uint64_t>(count, 1u << 16));
}

uint64_t free_descriptors() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return UINT64_MAX;
  uint64_t open = 0;
  if (DIR *dir = ::opendir("/proc/self/fd")) {
    while (const struct dirent *entry = ::readdir(dir))
      open += entry->d_name[0] != '.';
    ::closedir(dir);
    open -= open > 0;  // the directory's own descriptor
  } else {
    for (rlim_t fd = 0; fd < limit.rlim_cur && fd < 65536; ++fd)
      open += ::fcntl(static_cast<int>(fd), F_GETFD) != -1;
  }
  uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
  return cap > open ? cap - open : 0;
}

uint64_t memory_headroom() {
  uint64_t room = std::min(below_limit(RLIMIT_AS, own_status("VmSize")),
                           below_limit(RLIMIT_DATA, own_status("VmData")));
  each_group([&](const std::string &group) {
    uint64_t most = number_or(first_line(group + "/memory.max"), UINT64_MAX);
    if (most == UINT64_MAX)
      return;
    uint64_t held = number_or(first_line(group + "/memory.current"), 0);
    uint64_t cache = memory_stat(group, "file");
    held = held > cache ? held - cache : 0;
    room = std::min(room, most > held ? most - held : 0);
  });
  return room;
}

} // namespace lzma
