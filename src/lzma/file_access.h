// The file system as the named-file steps see it: opening an input,
// the type and bits of a name, the times of an output, and which file a name
// stands for.
#pragma once

#include "codec/streams.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lzma {

// Opens `base` in the directory open as dir_fd read-only into a new stream
// held by `in` (assigned before the open, so the holder owns it either way),
// stores its length in `size` (all ones when it cannot be measured) and
// returns the descriptor, which stays the stream's. A name that was seen as a
// regular file is opened without following a symbolic link, so that one put in
// its place meanwhile is refused rather than read. When only a regular file
// will be taken, the open does not wait (for a FIFO's writer, say).
// Throws Exception("Cannot open input file " + name), `name` being the
// input's name as given.
int open_instream(int dir_fd, const std::string &base, const std::string &name,
                  CMyComPtr<ISequentialInStream> &in, uint64_t &size, bool follow_link = false,
                  bool regular_only = false);

// st_mode of `base` itself in the directory open as dir_fd (a symbolic link
// is not followed); 0 when it cannot be examined.
unsigned int get_file_mode(int dir_fd, const std::string &base);

// Gives the file open as fd the access and modification times of `from`, to
// the nanosecond; a failure is ignored.
void copy_times(int fd, const struct stat &from);

// Adds to `keys` what `name` stands for, its base name being `base` in the
// directory open as dir_fd (-1 when none is open): the directory's device and
// inode with the base name, so that two spellings of one directory give the
// same key (the name itself without a directory); and, when the name leads to
// a file (links followed), that file's device and inode, so that two names of
// one file (a link, a hard link) give the same key too.
void add_identity_keys(int dir_fd, const std::string &name, const std::string &base,
                       std::vector<std::string> &keys);

} // namespace lzma
