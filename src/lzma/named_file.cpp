#include "lzma/named_file.h"

#include "lzma/exceptions.h"
#include "lzma/file_access.h"
#include "lzma/interrupt.h"
#include "lzma/input_record.h"
#include "lzma/naming.h"
#include "lzma/output_file.h"
#include "lzma/settings.h"
#include "lzma/status.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {
namespace {

enum class verdict { process, follow_link, skip };

void refuse(input_record &record, const char *why) {
  complain(record, record.name + ": " + why);
}

// Only regular files are worked on; a symbolic link only when forced or when
// the result goes to standard output, and when the record allows it at all.
// A name ending in "/" stands for its directory itself.
// What the name was found to be goes into `seen` (its mode 0 when it could
// not be examined).
// Throws Exception when the directory could not be opened for want of
// descriptors: the input is there, it only cannot be opened now.
verdict classify(input_record &record, struct stat &seen) {
  if (!record.directory && !descriptor_shortage(record.directory_error).empty())
    throw Exception("Cannot open input file " + record.name +
                    descriptor_shortage(record.directory_error));
  if (!record.directory ||
      !get_file_status(record.directory->fd, record.base.empty() ? "." : record.base, seen))
    seen.st_mode = 0;
  const unsigned int mode = seen.st_mode;
  if (S_ISLNK(mode) && (record.output != output_kind::named || force) && record.may_follow_link)
    return verdict::follow_link;
  if (const char *why = refusal_for(mode)) {
    refuse(record, why);
    return verdict::skip;
  }
  return verdict::process;
}

// A compressed name is not compressed again, nor an unknown one decompressed.
bool suffix_allows(input_record &record) {
  const std::string &name = record.name;
  if (record.output != output_kind::named)
    return true;
  if (program_mode == MODE_COMPRESS && !force && string_ends_with(name, suffix)) {
    say(record, name + " already has " + suffix + " suffix -- unchanged\n");
    return false;
  }
  if (program_mode == MODE_DECOMPRESS && !extension_is_known(name)) {
    say(record, name + ":  unknown suffix -- unchanged\n");
    return false;
  }
  return true;
}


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
  copy_times(out_fd, input);
}

// The data must be on the disk before the input may go. A file system that
// cannot sync this kind of file has nothing to lose by it.
bool flush_and_close(input_record &record) {
  bool synced = ::fsync(record.out_fd) == 0 || errno == EINVAL || errno == EROFS;
  bool closed = record.out->Close() == S_OK;
  return synced && closed;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The input goes only when its name in its directory still leads to the file
// that was read, as it was when it was opened: renamed over, grown or
// rewritten, it stays. The status-change time shows any change since the
// open, a rewrite whose modification time was put back too: taken on the
// descriptor when reading ended, it must be the open's and the name's now.
// Nothing vizi does moves it: the input is only read (which moves the access
// time alone), and owner, bits and times are given to the output.
outcome remove_input(input_record &record) {
  struct stat now;
  const int dir = record.directory->fd;
  const char *base = record.base.c_str();
  const struct stat &then = record.opened;
  const struct stat &at_end = record.input_at_end;
  bool same = ::fstatat(dir, base, &now, record.follow_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
              now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
              now.st_size == then.st_size && same_time(now.st_mtim, then.st_mtim) &&
              record.input_at_end_known && same_time(at_end.st_ctim, then.st_ctim) &&
              same_time(now.st_ctim, at_end.st_ctim);
  if (!same) {
    complain(record, record.name + ": changed while it was processed; not removed");
    return outcome::warned;
  }
  if (::unlinkat(dir, base, 0) != 0) {
    complain(record, record.name + ": cannot remove: " + std::strerror(errno));
    return outcome::warned;
  }
  return outcome::done;
}


void report(input_record &record, const struct stat &input, const struct stat &output,
            bool input_kept) {
  std::string ratio;
  uint64_t in_size = static_cast<uint64_t>(input.st_size);
  uint64_t out_size = static_cast<uint64_t>(output.st_size);
  if (program_mode == MODE_COMPRESS)
    ratio = ratio_text(out_size, in_size);
  else if (program_mode == MODE_DECOMPRESS)
    ratio = ratio_text(in_size, out_size);
  say(record, pretty_print_status(record.name, record.output_name, ratio, input_kept) + "\n");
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

std::string output_name_for(const std::string &name) {
  if (program_mode == MODE_TEST)
    return "/dev/null";
  if (program_mode == MODE_DECOMPRESS)
    return replace_extension(name);
  return name + suffix;
}

bool open_named_input(input_record &record) {
  struct stat seen = {};
  verdict kind = classify(record, seen);
  if (kind == verdict::skip || !suffix_allows(record))
    return false;
  record.follow_link = kind == verdict::follow_link;
  // A named output needs a regular input: a followed link to a device or a
  // FIFO may never end, and would be removed for data it cannot give again.
  // Looked at before the open (which has effects on some devices) and on what
  // was opened (the link may have changed in between).
  const int dir = record.directory->fd;
  bool anything_readable =
      record.follow_link && (record.output != output_kind::named || program_mode == MODE_TEST);
  if (record.follow_link && !anything_readable &&
      (::fstatat(dir, record.base.c_str(), &seen, 0) != 0 || !S_ISREG(seen.st_mode))) {
    refuse(record, "doesn't exist or is not a regular file");
    return false;
  }
  // Otherwise only the regular file just seen is taken: a FIFO or another
  // file renamed into its place meanwhile is refused, never waited on or read.
  record.in_fd = open_instream(dir, record.base, record.name, record.in, record.size,
                               record.follow_link, anything_readable ? nullptr : &seen);
  if (record.in_fd < 0 || ::fstat(record.in_fd, &record.opened) != 0) {
    record.in.Release();
    record.in_fd = -1;
    refuse(record, "doesn't exist or is not a regular file");
    return false;
  }
  return true;
}

void open_named_output(input_record &record) {
  record.output_name = output_name_for(record.name);
  int fd;
  if (program_mode == MODE_TEST) {
    fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else {
    // The output is made in the input's directory, through its handle: a
    // suffix with a slash that would put it elsewhere is refused.
    record.output_base = base_of(record.output_name);
    if (directory_of(record.output_name) != directory_of(record.name))
      throw Exception("Cannot open output file " + record.output_name);
    fd = create_output(record.directory->fd, record.output_base, record.output_name,
                       record.opened, record.temporary_name, record.removal);
  }
  if (fd < 0)
    throw Exception("Cannot open output file " + record.output_name + descriptor_shortage(errno));
  auto *stream = new COutFileStream;
  record.out = stream;
  stream->Attach(fd);
  record.out_fd = fd;
}

outcome complete_named_output(input_record &record) {
  record.input_at_end_known = ::fstat(record.in_fd, &record.input_at_end) == 0;
  record.output_at_end_known =
      verbosity >= 1 && ::fstat(record.out_fd, &record.output_at_end) == 0;
  if (program_mode == MODE_TEST)
    return outcome::done;
  if (record.input_at_end_known)
    copy_metadata(record.input_at_end, record.out_fd);
  return record.flush_later ? outcome::done : flush_named_output(record);
}

outcome flush_named_output(input_record &record) {
  if (!flush_and_close(record)) {
    remove_now(record.removal);
    say(record, record.output_name + ": write error\n");
    return outcome::write_failed;
  }
  return outcome::done;
}

bool commit_named_output(input_record &record) {
  if (program_mode == MODE_TEST)
    return false;
  commit_output(record.directory->fd, record.output_base, record.output_name,
                record.temporary_name, record.removal);
  return !keep;
}

outcome finish_named_output(input_record &record, bool replacing, bool flushed) {
  outcome result = outcome::done;
  // The output under its final name takes the input's place. The name must
  // be on disk before the input goes, since the output is then the only copy;
  // a kept input needs no such order.
  if (replacing && !flushed) {
    say(record, record.output_name + ": write error\n");
    return outcome::write_failed;
  }
  if (replacing)
    result = remove_input(record);
  if (record.input_at_end_known && record.output_at_end_known)
    report(record, record.input_at_end, record.output_at_end, !replacing || result != outcome::done);
  return result;
}

outcome publish_named_output(input_record &record) {
  const bool replacing = commit_named_output(record);
  return finish_named_output(record, replacing,
                             replacing && flush_output_directory(record.directory->fd));
}

} // namespace lzma
