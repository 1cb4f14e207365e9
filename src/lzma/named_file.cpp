#include "lzma/named_file.h"

#include "lzma/file_access.h"
#include "lzma/interrupt.h"
#include "lzma/input_record.h"
#include "lzma/naming.h"
#include "lzma/settings.h"
#include "lzma/status.h"

#include <cerrno>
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
// the result goes to standard output.
verdict classify(input_record &record) {
  unsigned int mode = get_file_mode(record.name);
  switch (mode & S_IFMT) {
  case S_IFREG:
    return verdict::process;
  case S_IFDIR:
    refuse(record, "cowardly refusing to work on directory");
    return verdict::skip;
  case S_IFLNK:
    if (stdoutput || force)
      return verdict::follow_link;
    refuse(record, "cowardly refusing to work on symbolic link "
                 "(use --force to force encoding or decoding)");
    return verdict::skip;
  default:
    refuse(record, "doesn't exist or is not a regular file");
    return verdict::skip;
  }
}

// A compressed name is not compressed again, nor an unknown one decompressed.
bool suffix_allows(input_record &record) {
  const std::string &name = record.name;
  if (stdoutput)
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

std::string output_name_for(const std::string &name) {
  if (program_mode == MODE_TEST)
    return "/dev/null";
  if (program_mode == MODE_DECOMPRESS)
    return replace_extension(name);
  return name + suffix;
}

// Owner first, then group: when the group cannot be given, the group and other
// bits are narrowed to what both allowed, so nobody gains access by the copy.
void copy_metadata(const struct stat &input, int out_fd, const std::string &output) {
  (void)::fchown(out_fd, input.st_uid, static_cast<gid_t>(-1));
  bool group_given = ::fchown(out_fd, static_cast<uid_t>(-1), input.st_gid) == 0;
  mode_t bits;
  if (group_given) {
    bits = input.st_mode & 0777;
  } else {
    mode_t shared = ((input.st_mode >> 3) & 7) & (input.st_mode & 7);
    bits = (input.st_mode & 0700) | (shared << 3) | shared;
  }
  (void)::fchmod(out_fd, bits);
  my_utimes(output.c_str(), out_fd, input.st_atime, input.st_mtime);
}

// The data must be on the disk before the input may go. A file system that
// cannot sync this kind of file has nothing to lose by it.
bool flush_and_close(input_record &record) {
  bool synced = ::fsync(record.out_fd) == 0 || errno == EINVAL || errno == EROFS;
  bool closed = record.out->Close() == S_OK;
  return synced && closed;
}

void report(input_record &record, const struct stat &input, const struct stat &output) {
  std::string ratio;
  uint64_t in_size = static_cast<uint64_t>(input.st_size);
  uint64_t out_size = static_cast<uint64_t>(output.st_size);
  if (program_mode == MODE_COMPRESS)
    ratio = ratio_text(out_size, in_size);
  else if (program_mode == MODE_DECOMPRESS)
    ratio = ratio_text(in_size, out_size);
  say(record, pretty_print_status(record.name, record.output_name, ratio) + "\n");
}

} // namespace

bool open_named_input(input_record &record) {
  verdict kind = classify(record);
  if (kind == verdict::skip || !suffix_allows(record))
    return false;
  record.follow_link = kind == verdict::follow_link;
  record.in_fd = open_instream(record.name, record.in, record.size, record.follow_link);
  return true;
}

void open_named_output(input_record &record) {
  record.output_name = output_name_for(record.name);
  signals_held held;
  record.out_fd = open_outstream(record.output_name, record.out, record.in_fd);
  // Armed only now: before the file existed, a removal could hit somebody
  // else's file of that name.
  if (program_mode != MODE_TEST)
    record.removal = arm_removal(AT_FDCWD, record.output_name.c_str());
}

outcome finish_named_output(input_record &record) {
  struct stat input, output;
  bool input_known = ::fstat(record.in_fd, &input) == 0;
  bool output_known = verbosity >= 1 && ::fstat(record.out_fd, &output) == 0;

  if (program_mode != MODE_TEST) {
    if (input_known)
      copy_metadata(input, record.out_fd, record.output_name);
    if (!flush_and_close(record)) {
      remove_now(record.removal);
      say(record, record.output_name + ": write error\n");
      return outcome::write_failed;
    }
    // Disarmed before the input goes: from here on the output is the only copy.
    disarm_removal(record.removal);
    if (!keep)
      (void)::unlink(record.name.c_str());
  }
  if (input_known && output_known)
    report(record, input, output);
  return outcome::done;
}

} // namespace lzma
