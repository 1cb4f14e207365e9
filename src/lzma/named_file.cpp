#include "lzma/named_file.h"

#include "lzma/file_access.h"
#include "lzma/interrupt.h"
#include "lzma/naming.h"
#include "lzma/settings.h"
#include "lzma/status.h"

#include <cerrno>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {
namespace {

enum class verdict { process, follow_link, skip };

void refuse(const std::string &name, const char *why) {
  std::cerr << invocation_name << ": " << name << ": " << why << "\n";
}

// Only regular files are worked on; a symbolic link only when forced or when
// the result goes to standard output, and when the caller allows it at all.
verdict classify(const std::string &name, bool may_follow_link) {
  unsigned int mode = get_file_mode(name);
  switch (mode & S_IFMT) {
  case S_IFREG:
    return verdict::process;
  case S_IFDIR:
    refuse(name, "cowardly refusing to work on directory");
    return verdict::skip;
  case S_IFLNK:
    if ((stdoutput || force) && may_follow_link)
      return verdict::follow_link;
    refuse(name, "cowardly refusing to work on symbolic link "
                 "(use --force to force encoding or decoding)");
    return verdict::skip;
  default:
    refuse(name, "doesn't exist or is not a regular file");
    return verdict::skip;
  }
}

// A compressed name is not compressed again, nor an unknown one decompressed.
bool suffix_allows(const std::string &name) {
  if (stdoutput)
    return true;
  if (program_mode == MODE_COMPRESS && !force && string_ends_with(name, suffix)) {
    std::cerr << name << " already has " << suffix << " suffix -- unchanged\n";
    return false;
  }
  if (program_mode == MODE_DECOMPRESS && !extension_is_known(name)) {
    std::cerr << name << ":  unknown suffix -- unchanged\n";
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
  my_utimes(output.c_str(), out_fd, input.st_atime, input.st_mtime);
}

// The data must be on the disk before the input may go. A file system that
// cannot sync this kind of file has nothing to lose by it.
bool flush_and_close(input_streams &streams) {
  bool synced = ::fsync(streams.out_fd) == 0 || errno == EINVAL || errno == EROFS;
  bool closed = streams.out->Close() == S_OK;
  return synced && closed;
}

void report(const std::string &name, const struct stat &input, const struct stat &output) {
  std::string ratio;
  uint64_t in_size = static_cast<uint64_t>(input.st_size);
  uint64_t out_size = static_cast<uint64_t>(output.st_size);
  if (program_mode == MODE_COMPRESS)
    ratio = ratio_text(out_size, in_size);
  else if (program_mode == MODE_DECOMPRESS)
    ratio = ratio_text(in_size, out_size);
  std::cerr << pretty_print_status(name, current_output_filename(), ratio) << "\n";
}

} // namespace

bool open_named_file(const std::string &name, input_streams &streams, bool may_follow_link) {
  verdict kind = classify(name, may_follow_link);
  if (kind == verdict::skip || !suffix_allows(name))
    return false;
  streams.in_fd = open_instream(name, streams.in, streams.size, kind == verdict::follow_link);

  if (stdoutput) {
    streams.out = new CStdOutFileStream;
    streams.out_fd = 1;
    return true;
  }
  set_output_filename(output_name_for(name));
  signals_held held;
  streams.out_fd = open_outstream(current_output_filename(), streams.out, streams.in_fd);
  // Armed only now: before the file existed, a removal could hit somebody
  // else's file of that name.
  if (program_mode != MODE_TEST)
    arm_output_removal();
  return true;
}

bool finish_named_file(const std::string &name, input_streams &streams) {
  struct stat input, output;
  bool input_known = ::fstat(streams.in_fd, &input) == 0;
  bool output_known = verbosity >= 1 && ::fstat(streams.out_fd, &output) == 0;

  if (program_mode != MODE_TEST) {
    if (input_known)
      copy_metadata(input, streams.out_fd, current_output_filename());
    if (!flush_and_close(streams)) {
      remove_output_file();
      std::cerr << current_output_filename() << ": write error\n";
      return false;
    }
    // Disarmed before the input goes: from here on the output is the only copy.
    disarm_output_removal();
    if (!keep)
      (void)::unlink(name.c_str());
  }
  if (input_known && output_known)
    report(name, input, output);
  return true;
}

} // namespace lzma
