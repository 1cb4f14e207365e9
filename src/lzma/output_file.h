// A named output appears whole or not at all: it is written under a temporary
// name in its directory and renamed to its final name once complete.
#pragma once

#include "lzma/input_record.h"

#include <string>

namespace lzma {

// Checks the final name record.output_name and creates the output beside it
// under a temporary name (".", the final base name, "." and six random
// characters), new with bits 0600 (less the umask); its removal on failure or
// on a signal is armed. Without -f nothing may exist under the final name;
// with -f what exists there must lead to a regular file other than the input
// (it will be replaced, a link never followed). A test run writes to
// /dev/null instead. Fills out, out_fd, dir_fd, temporary_name and removal.
// Throws Exception("Cannot open output file " + output_name); nothing has been
// created then.
void create_output(input_record &record);

// Gives the finished, flushed and closed output its final name: without -f
// only when nothing has appeared under that name meanwhile. Throws
// Exception("Cannot open output file " + output_name) otherwise, after
// removing the temporary file.
void commit_output(input_record &record);

// Flushes the output's directory, so that the new name is on disk before the
// input goes; false when that failed. A directory that cannot be opened for
// it, or a file system that cannot flush one, has nothing to flush.
bool flush_output_directory(const input_record &record);

} // namespace lzma
