// A named output appears whole or not at all: it is written under a temporary
// name in its directory and renamed to its final name once complete. Every
// step works relative to the directory handle of the input, which holds the
// output too.
#pragma once

#include <string>
#include <sys/stat.h>

namespace lzma {

// Checks the final name `base` in the directory open as dir_fd and creates
// the output beside it under a temporary name (".", the base name, "." and six
// random characters, stored in temporary_name), new with bits 0600 (less the
// umask); its removal on failure or on a signal is armed in `removal`.
// Without -f nothing may exist under the final name; with -f what exists
// there must lead to a regular file other than `input` (it will be replaced,
// a link never followed). Returns the new file's descriptor.
// Throws Exception("Cannot open output file " + output_name); nothing has been
// created then.
int create_output(int dir_fd, const std::string &base, const std::string &output_name,
                  const struct stat &input, std::string &temporary_name, int &removal);

// Gives the finished, flushed and closed output its final name `base`:
// without -f only when nothing has appeared under that name meanwhile.
// Disarms `removal`. Throws Exception("Cannot open output file " +
// output_name) otherwise, after removing the temporary file.
void commit_output(int dir_fd, const std::string &base, const std::string &output_name,
                   const std::string &temporary_name, int &removal);

// Flushes the directory open as dir_fd, so that the new name is on disk
// before the input goes; false when that failed. A directory open only as a
// bare handle, or a file system that cannot flush one, has nothing to flush.
bool flush_output_directory(int dir_fd);

} // namespace lzma
