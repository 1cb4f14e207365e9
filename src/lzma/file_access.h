// The file system as the named-file steps see it: opening an input, creating an
// output, the type and bits of a name, and the times of an output.
#pragma once

#include "codec/streams.h"

#include <cstdint>
#include <string>

namespace lzma {

// Opens `name` read-only into a new stream held by `in` (assigned before the
// open, so the holder owns it either way), stores its length in `size` (all
// ones when it cannot be measured) and
// returns the descriptor, which stays the stream's. A name that was seen as a
// regular file is opened without following a symbolic link, so that one put in
// its place meanwhile is refused rather than read.
// Throws Exception("Cannot open input file " + name).
int open_instream(std::string name, CMyComPtr<ISequentialInStream> &in, uint64_t &size,
                  bool follow_link = false);

// Creates `name` into a new stream held by `out` and returns the descriptor.
// Without force and outside a test run the file must not exist yet; otherwise
// an existing regular file is truncated, unless it is the file open as
// input_fd. Anything else that exists (a device or FIFO, reached through a
// link) is refused untouched, but for /dev/null in a test run. New files start
// with bits 0600 (less the umask).
// Throws Exception("Cannot open output file " + name).
int open_outstream(std::string name, CMyComPtr<ISequentialOutStream> &out, int input_fd = -1);

// st_mode of the name itself (a symbolic link is not followed); 0 when it
// cannot be examined.
unsigned int get_file_mode(std::string name);

// Sets the access and modification times of path to the given whole seconds;
// a failure is ignored.
void my_utimes(const char *path, int fd, int64_t access_time, int64_t modification_time);

} // namespace lzma
