#include "lzma/output_file.h"

#include "lzma/exceptions.h"
#include "lzma/interrupt.h"
#include "lzma/settings.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {
namespace {

// error: the errno of a failed open, named when it is a want of descriptors.
[[noreturn]] void cannot_open(const std::string &output_name, int error = 0) {
  throw Exception("Cannot open output file " + output_name + descriptor_shortage(error));
}

// Random enough that two runs (or two coders of one run) never pick the same
// name in practice; O_EXCL settles the rest.
std::string random_characters() {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(::getpid()) << 32) ^
               static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 20;
  x += counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string text;
  for (int i = 0; i < 6; ++i, x /= 62)
    text += alphabet[x % 62];
  return text;
}

// The base name is shortened when the whole would not fit in a directory entry.
std::string temporary_name_for(const std::string &base) {
  const size_t room = NAME_MAX - 8;
  return "." + base.substr(0, room) + "." + random_characters();
}

// What may stand under the final name before coding: nothing without -f; with
// -f nothing, a dangling link, or something leading to a regular file that is
// not the input (a device or FIFO would keep nothing of the data, the input
// itself would be lost).
bool final_name_allows(int dir_fd, const std::string &base, const struct stat &input) {
  struct stat st;
  if (!force)
    return ::fstatat(dir_fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  if (::fstatat(dir_fd, base.c_str(), &st, 0) != 0)
    return errno == ENOENT;
  return S_ISREG(st.st_mode) && !(st.st_dev == input.st_dev && st.st_ino == input.st_ino);
}

// Renames without ever replacing: where the file system cannot refuse that
// itself, a second link is made (which fails when the name exists) and the
// temporary name dropped; without hard links, the name is checked first.
bool rename_without_replacing(int dir, const char *temp, const char *final_base, int &removal) {
  if (::renameat2(dir, temp, dir, final_base, RENAME_NOREPLACE) == 0) {
    disarm_removal(removal);
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return false;
  if (::linkat(dir, temp, dir, final_base, 0) == 0) {
    remove_now(removal);
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP)
    return false;
  struct stat st;
  if (::fstatat(dir, final_base, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
    return false;
  if (::renameat(dir, temp, dir, final_base) != 0)
    return false;
  disarm_removal(removal);
  return true;
}

} // namespace

int create_output(int dir_fd, const std::string &base, const std::string &output_name,
                  const struct stat &input, std::string &temporary_name, int &removal) {
  if (base.empty() || base == "." || base == ".." || !final_name_allows(dir_fd, base, input))
    cannot_open(output_name);

  // Held from the creation until removal is armed, so that a signal cannot
  // leave the new file behind.
  signals_held held;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary_name = temporary_name_for(base);
    fd = ::openat(dir_fd, temporary_name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    cannot_open(output_name, errno);
  removal = arm_removal(dir_fd, temporary_name.c_str());
  if (removal == kNoRemoval) {
    (void)::unlinkat(dir_fd, temporary_name.c_str(), 0);
    ::close(fd);
    cannot_open(output_name);
  }
  return fd;
}

void commit_output(int dir_fd, const std::string &base, const std::string &output_name,
                   const std::string &temporary_name, int &removal) {
  const char *temp = temporary_name.c_str();
  bool renamed = force ? ::renameat(dir_fd, temp, dir_fd, base.c_str()) == 0
                       : rename_without_replacing(dir_fd, temp, base.c_str(), removal);
  if (!renamed) {
    remove_now(removal);
    cannot_open(output_name);
  }
  disarm_removal(removal);
}

bool flush_output_directory(int dir_fd) {
  return ::fsync(dir_fd) == 0 || errno == EBADF || errno == EINVAL || errno == EROFS;
}

} // namespace lzma
