#include "lzma/output_file.h"

#include "lzma/settings.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {
namespace {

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
  if (!settings.force)
    return ::fstatat(dir_fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  if (::fstatat(dir_fd, base.c_str(), &st, 0) != 0)
    return errno == ENOENT;
  return S_ISREG(st.st_mode) && !(st.st_dev == input.st_dev && st.st_ino == input.st_ino);
}

} // namespace

pending_output::pending_output(pending_output &&other) noexcept
    : dir_fd_(other.dir_fd_), base_(std::move(other.base_)),
      temporary_(std::move(other.temporary_)),
      slot_(std::exchange(other.slot_, removal_table::none)) {}

pending_output &pending_output::operator=(pending_output &&other) noexcept {
  if (this != &other) {
    abandon();
    dir_fd_ = other.dir_fd_;
    base_ = std::move(other.base_);
    temporary_ = std::move(other.temporary_);
    slot_ = std::exchange(other.slot_, removal_table::none);
  }
  return *this;
}

int pending_output::create(int dir_fd, const std::string &base, const struct stat &input) {
  abandon();
  if (base.empty() || base == "." || base == ".." || !final_name_allows(dir_fd, base, input)) {
    errno = 0;
    return -1;
  }

  // Held from the creation until removal is armed, so that a signal cannot
  // leave the new file behind.
  signals_held held;
  int fd = -1;
  std::string temporary;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporary_name_for(base);
    fd = ::openat(dir_fd, temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    return -1;
  slot_ = removal_table::arm(dir_fd, temporary.c_str());
  if (slot_ == removal_table::none) {
    (void)::unlinkat(dir_fd, temporary.c_str(), 0);
    ::close(fd);
    errno = 0;
    return -1;
  }
  dir_fd_ = dir_fd;
  base_ = base;
  temporary_ = std::move(temporary);
  return fd;
}

// Renames without ever replacing: where the file system cannot refuse that
// itself, a second link is made (which fails when the name exists) and the
// temporary name dropped through the slot; without hard links, the name is
// checked first.
bool pending_output::publish() {
  const int dir = dir_fd_;
  const char *temp = temporary_.c_str();
  const char *final_base = base_.c_str();
  bool renamed = false;
  if (settings.force) {
    renamed = ::renameat(dir, temp, dir, final_base) == 0;
  } else if (::renameat2(dir, temp, dir, final_base, RENAME_NOREPLACE) == 0) {
    renamed = true;
  } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    if (::linkat(dir, temp, dir, final_base, 0) == 0) {
      removal_table::remove(slot_);
      return true;
    }
    struct stat st;
    renamed = (errno == EPERM || errno == EOPNOTSUPP) &&
              ::fstatat(dir, final_base, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
              ::renameat(dir, temp, dir, final_base) == 0;
  }
  if (!renamed) {
    removal_table::remove(slot_);
    return false;
  }
  removal_table::disarm(slot_);
  return true;
}

void pending_output::abandon() { removal_table::remove(slot_); }

bool flush_output_directory(int dir_fd) {
  return ::fsync(dir_fd) == 0 || errno == EBADF || errno == EINVAL || errno == EROFS;
}

} // namespace lzma
