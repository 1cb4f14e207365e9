#include "lzma/named_file.h"

#include "lzma/settings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {
namespace {

// Owner first, then group: when the group cannot be given, the group and other
// bits are narrowed to what both allowed, so nobody gains access by the copy.
void copy_metadata(const struct stat &input, int out_fd) {
  // Giving a file away needs the privilege; without it the output stays the caller's.
  [[maybe_unused]] bool owner_given = ::fchown(out_fd, input.st_uid, static_cast<gid_t>(-1)) == 0;
  bool group_given = ::fchown(out_fd, static_cast<uid_t>(-1), input.st_gid) == 0;
  mode_t bits;
  if (group_given) {
    bits = input.st_mode & 0777;
  } else {
    mode_t shared = ((input.st_mode >> 3) & 7) & (input.st_mode & 7);
    bits = (input.st_mode & 0700) | (shared << 3) | shared;
  }
  (void)::fchmod(out_fd, bits);
  // To the nanosecond; a failure is ignored.
  const struct timespec times[2] = {input.st_atim, input.st_mtim};
  (void)::futimens(out_fd, times);
}

// The data must be on the disk before the input may go. A file system that
// cannot sync this kind of file has nothing to lose by it.
bool flush_and_close(file_stream<ISequentialOutStream> &out) {
  bool synced = ::fsync(out.fd) == 0 || errno == EINVAL || errno == EROFS;
  bool closed = out.stream->Close() == S_OK;
  return synced && closed;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

const char *refusal_for(unsigned int mode) {
  switch (mode & S_IFMT) {
  case S_IFREG:
    return nullptr;
  case S_IFDIR:
    return "cowardly refusing to work on directory";
  case S_IFLNK:
    return "cowardly refusing to work on symbolic link "
           "(use --force to force encoding or decoding)";
  default:
    return "doesn't exist or is not a regular file";
  }
}

input_verdict judge_named_input(unsigned int mode, bool to_standard_output, bool may_follow_link) {
  if (S_ISLNK(mode) && (to_standard_output || settings.force) && may_follow_link)
    return input_verdict::follow_link;
  return refusal_for(mode) ? input_verdict::skip : input_verdict::process;
}

void complete_named_output(named_output &output, int in_fd,
                           file_stream<ISequentialOutStream> &out) {
  output.input_at_end_known = ::fstat(in_fd, &output.input_at_end) == 0;
  output.output_at_end_known =
      settings.verbosity >= 1 && ::fstat(out.fd, &output.output_at_end) == 0;
  if (output.input_at_end_known)
    copy_metadata(output.input_at_end, out.fd);
}

bool flush_and_close_output(named_output &output, file_stream<ISequentialOutStream> &out) {
  if (flush_and_close(out))
    return true;
  output.file.abandon();
  return false;
}

// The status-change time shows any change since the open, a rewrite whose
// modification time was put back too: taken on the descriptor when reading
// ended, it must be the open's and the name's now. Nothing vizi does moves
// it: the input is only read (which moves the access time alone), and owner,
// bits and times are given to the output.
std::string remove_input(int dir_fd, const std::string &base, bool follow_link,
                         const struct stat &opened, const struct stat *at_end) {
  struct stat now;
  const struct stat &then = opened;
  bool same = ::fstatat(dir_fd, base.c_str(), &now, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
              now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
              now.st_size == then.st_size && same_time(now.st_mtim, then.st_mtim) &&
              at_end != nullptr && same_time(at_end->st_ctim, then.st_ctim) &&
              same_time(now.st_ctim, at_end->st_ctim);
  if (!same)
    return "changed while it was processed; not removed";
  if (::unlinkat(dir_fd, base.c_str(), 0) != 0)
    return std::string("cannot remove: ") + std::strerror(errno);
  return "";
}

} // namespace lzma
