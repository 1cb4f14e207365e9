#include "lzma/file_access.h"

#include "lzma/exceptions.h"
#include "lzma/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace lzma {

int open_instream(std::string name, CMyComPtr<ISequentialInStream> &in, uint64_t &size,
                  bool follow_link) {
  auto *stream = new CInFileStream;
  in = stream;
  int fd = ::open(name.c_str(), O_RDONLY | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0)
    throw Exception("Cannot open input file " + name);
  stream->Attach(fd);
  off_t here = ::lseek(fd, 0, SEEK_CUR);
  off_t end = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, here, SEEK_SET);
  // A followed link may lead to something without a length (a pipe, some
  // files under /proc): its size is then not given, as for standard input.
  size = here < 0 || end < 0 ? UINT64_MAX : static_cast<uint64_t>(end);
  return fd;
}

namespace {

bool same_file(int fd, int other_fd) {
  struct stat a, b;
  return other_fd >= 0 && ::fstat(fd, &a) == 0 && ::fstat(other_fd, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an output that may exist already. Nothing is truncated until the file
// is known to be a regular file other than the input itself (reached through a
// link); a device or a FIFO would swallow the data while the input is deleted,
// so only a test run may write elsewhere, to /dev/null. O_NONBLOCK keeps a FIFO
// without a reader from hanging the open. Returns -1 when refused.
int open_for_overwrite(const std::string &name, int input_fd) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0600);
  if (fd < 0)
    return -1;
  struct stat st;
  bool usable = ::fstat(fd, &st) == 0 && !same_file(fd, input_fd) &&
                (S_ISREG(st.st_mode) ? ::ftruncate(fd, 0) == 0 : program_mode == MODE_TEST) &&
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  if (!usable) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

int open_outstream(std::string name, CMyComPtr<ISequentialOutStream> &out, int input_fd) {
  auto *stream = new COutFileStream;
  out = stream;
  bool overwrite = program_mode == MODE_TEST || force;
  int fd;
  if (!overwrite) {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  } else {
    fd = open_for_overwrite(name, input_fd);
  }
  if (fd < 0)
    throw Exception("Cannot open output file " + name);
  stream->Attach(fd);
  return fd;
}

unsigned int get_file_mode(std::string name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0)
    return 0;
  return st.st_mode;
}

void my_utimes(const char *path, int, int64_t access_time, int64_t modification_time) {
  struct timeval times[2];
  times[0].tv_sec = static_cast<time_t>(access_time);
  times[0].tv_usec = 0;
  times[1].tv_sec = static_cast<time_t>(modification_time);
  times[1].tv_usec = 0;
  (void)::utimes(path, times);
}

} // namespace lzma
