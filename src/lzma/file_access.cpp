#include "lzma/file_access.h"

#include "lzma/exceptions.h"
#include "lzma/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {

int open_instream(int dir_fd, const std::string &base, const std::string &name,
                  CMyComPtr<ISequentialInStream> &in, uint64_t &size, bool follow_link,
                  bool regular_only) {
  auto *stream = new CInFileStream;
  in = stream;
  int fd = ::openat(dir_fd, base.c_str(),
                    O_RDONLY | (follow_link ? 0 : O_NOFOLLOW) | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0)
    throw Exception("Cannot open input file " + name);
  if (regular_only)
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  stream->Attach(fd);
  off_t here = ::lseek(fd, 0, SEEK_CUR);
  off_t end = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, here, SEEK_SET);
  // A followed link may lead to something without a length (a pipe, some
  // files under /proc): its size is then not given, as for standard input.
  size = here < 0 || end < 0 ? UINT64_MAX : static_cast<uint64_t>(end);
  return fd;
}

bool open_input(int dir_fd, const std::string &base, const std::string &name, bool follow_link,
                bool regular_only, file_stream<ISequentialInStream> &in, uint64_t &size,
                struct stat &opened) {
  struct stat target;
  if (regular_only &&
      (::fstatat(dir_fd, base.c_str(), &target, 0) != 0 || !S_ISREG(target.st_mode)))
    return false;
  in.fd = open_instream(dir_fd, base, name, in.stream, size, follow_link, regular_only);
  if (::fstat(in.fd, &opened) != 0 || (regular_only && !S_ISREG(opened.st_mode))) {
    in.release();
    return false;
  }
  return true;
}

unsigned int get_file_mode(int dir_fd, const std::string &base) {
  struct stat st;
  if (::fstatat(dir_fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return 0;
  return st.st_mode;
}

} // namespace lzma
