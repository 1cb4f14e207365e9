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
// its place meanwhile is refused rather than read.
// Given `seen` (what the name was found to be), only that regular file is
// taken: the open does not wait (for a FIFO's writer, a device's line), and
// anything else opened under the name (a FIFO or another file swapped in
// meanwhile) gives -1, the stream released. Without it anything readable is
// taken, and the open may wait as a reader of a FIFO does.
// Throws Exception("Cannot open input file " + name), `name` being the
// input's name as given, with the reason when a descriptor cannot be had.
int open_instream(int dir_fd, const std::string &base, const std::string &name,
                  CMyComPtr<ISequentialInStream> &in, uint64_t &size, bool follow_link,
                  const struct stat *seen);

// What `base` itself is in the directory open as dir_fd (a symbolic link is
// not followed) into st; false when it cannot be examined.
bool get_file_status(int dir_fd, const std::string &base, struct stat &st);

// Whether the descriptor fd, opened without waiting, is the regular file
// `seen` (same device and inode); if so it is made to wait again, as reads
// of a regular file do. False for anything else.
bool is_regular_file_seen(int fd, const struct stat &seen);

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
