#include "lzma/output_file.h"

#include "lzma/exceptions.h"
#include "lzma/naming.h"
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

[[noreturn]] void cannot_open(const input_record &record) {
  throw Exception("Cannot open output file " + record.output_name);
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
bool final_name_allows(const input_record &record) {
  struct stat st;
  if (!force)
    return ::lstat(record.output_name.c_str(), &st) != 0 && errno == ENOENT;
  if (::stat(record.output_name.c_str(), &st) != 0)
    return errno == ENOENT;
  return S_ISREG(st.st_mode) &&
         !(st.st_dev == record.opened.st_dev && st.st_ino == record.opened.st_ino);
}

// The directory of the output, kept open for the creation, the rename, the
// removal on a signal and the flush. A directory that may be written but not
// read still serves all but the flush.
int open_directory(const std::string &dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

void attach(input_record &record, int fd) {
  auto *stream = new COutFileStream;
  record.out = stream;
  stream->Attach(fd);
  record.out_fd = fd;
}

// Renames without ever replacing: where the file system cannot refuse that
// itself, a second link is made (which fails when the name exists) and the
// temporary name dropped; without hard links, the name is checked first.
bool rename_without_replacing(input_record &record, const char *final_base) {
  int dir = record.dir_fd;
  const char *temp = record.temporary_name.c_str();
  if (::renameat2(dir, temp, dir, final_base, RENAME_NOREPLACE) == 0) {
    disarm_removal(record.removal);
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return false;
  if (::linkat(dir, temp, dir, final_base, 0) == 0) {
    remove_now(record.removal);
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP)
    return false;
  struct stat st;
  if (::fstatat(dir, final_base, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
    return false;
  if (::renameat(dir, temp, dir, final_base) != 0)
    return false;
  disarm_removal(record.removal);
  return true;
}

} // namespace

void create_output(input_record &record) {
  if (program_mode == MODE_TEST) {
    int fd = ::open("/dev/null", O_WRONLY);
    if (fd < 0)
      cannot_open(record);
    attach(record, fd);
    return;
  }
  std::string base = base_of(record.output_name);
  if (base.empty() || base == "." || base == ".." || !final_name_allows(record))
    cannot_open(record);
  record.dir_fd = open_directory(directory_of(record.output_name));
  if (record.dir_fd < 0)
    cannot_open(record);

  // Held from the creation until removal is armed, so that a signal cannot
  // leave the new file behind.
  signals_held held;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    record.temporary_name = temporary_name_for(base);
    fd = ::openat(record.dir_fd, record.temporary_name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    cannot_open(record);
  attach(record, fd);
  record.removal = arm_removal(record.dir_fd, record.temporary_name.c_str());
  if (record.removal == kNoRemoval) {
    (void)::unlinkat(record.dir_fd, record.temporary_name.c_str(), 0);
    cannot_open(record);
  }
}

void commit_output(input_record &record) {
  std::string base = base_of(record.output_name);
  bool renamed = force ? ::renameat(record.dir_fd, record.temporary_name.c_str(), record.dir_fd,
                                    base.c_str()) == 0
                       : rename_without_replacing(record, base.c_str());
  if (!renamed) {
    remove_now(record.removal);
    cannot_open(record);
  }
  disarm_removal(record.removal);
}

bool flush_output_directory(const input_record &record) {
  return ::fsync(record.dir_fd) == 0 || errno == EBADF || errno == EINVAL || errno == EROFS;
}

} // namespace lzma
