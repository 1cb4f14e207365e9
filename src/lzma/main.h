// The whole life of the process: start-up, the loop over the input names, and
// the exit status.
#pragma once

namespace lzma {

// Makes sure descriptors 0, 1 and 2 are open, reopening a closed one on
// /dev/null; ends the process with `status` when that cannot be done.
void open_stdxxx(int status);

// Runs the program on a command line and returns the exit status: 0 success,
// 1 failure, 2 when an input was skipped with a warning.
int run(int argc, char **argv);

} // namespace lzma
