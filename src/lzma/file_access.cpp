/*
 * Opens named inputs relative to a directory descriptor and works out which file a name stands
 * for. A name is looked at first, then opened and measured, and the open descriptor is compared
 * with that earlier look, so a file swapped in between is noticed.
 */
#include "lzma/file_access.h"

#include "lzma/exceptions.h"
#include "lzma/settings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {

int open_instream(int dir_fd, const std::string &base, const std::string &name,
                  CMyComPtr<ISequentialInStream> &in, uint64_t &size, bool follow_link,
                  const struct stat *seen) {
  auto *stream = new CInFileStream;
  in = stream;
  int fd = ::openat(dir_fd, base.c_str(),
                    O_RDONLY | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW) |
                        (seen != nullptr ? O_NONBLOCK : 0));
  // A symbolic link met under O_NOFOLLOW fails with ELOOP and so throws here, unlike a swapped
  // file, which returns -1 below.
  if (fd < 0)
    throw Exception("Cannot open input file " + name + descriptor_shortage(errno));
  stream->Attach(fd);
  if (seen != nullptr && !is_regular_file_seen(fd, *seen)) {
    in.Release();
    return -1;
  }
  // The position is saved first because measuring moves it to the end; on a pipe both seeks give
  // -1 and size becomes UINT64_MAX.
  off_t here = ::lseek(fd, 0, SEEK_CUR);
  off_t end = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, here, SEEK_SET);
  // A followed link may lead to something without a length (a pipe, some
  // files under /proc): its size is then not given, as for standard input.
  size = here < 0 || end < 0 ? UINT64_MAX : static_cast<uint64_t>(end);
  return fd;
}

bool open_input(int dir_fd, const std::string &base, const std::string &name, bool follow_link,
                bool anything_readable, struct stat seen, file_stream<ISequentialInStream> &in,
                uint64_t &size, struct stat &opened) {
  // Overwrites the by-value copy of seen with the link's target; with the link's own inode the
  // check after the open would refuse it.
  if (follow_link && !anything_readable &&
      (::fstatat(dir_fd, base.c_str(), &seen, 0) != 0 || !S_ISREG(seen.st_mode)))
    return false;
  in.fd = open_instream(dir_fd, base, name, in.stream, size, follow_link,
                        anything_readable ? nullptr : &seen);
  if (in.fd < 0 || ::fstat(in.fd, &opened) != 0) {
    in.release();
    return false;
  }
  return true;
}

bool get_file_status(int dir_fd, const std::string &base, struct stat &st) {
  return ::fstatat(dir_fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_regular_file_seen(int fd, const struct stat &seen) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.st_dev ||
      st.st_ino != seen.st_ino)
    return false;
  return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
}

void add_identity_keys(int dir_fd, const std::string &name, const std::string &base,
                       std::vector<std::string> &keys) {
  struct stat st;
  // With device 5, directory inode 70, base "a" and file inode 91, the keys are "5:70/a" and
  // "=5:91".
  if (dir_fd >= 0 && ::fstat(dir_fd, &st) == 0)
    keys.push_back(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + base);
  else
    keys.push_back(name);
  if (dir_fd >= 0 && ::fstatat(dir_fd, base.c_str(), &st, 0) == 0)
    keys.push_back("=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
}

} // namespace lzma
