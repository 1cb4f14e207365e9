// The file system as the named-input steps see it: the type of a name, the
// opening of an input, and which file a name stands for, always relative to
// the handle of its directory.
#pragma once

#include "codec/streams.h"
#include "lzma/file_stream.h"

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

// Opens a named input found to be `seen` (get_file_status) as open_instream
// does, into `in` (its descriptor and stream) and `opened` (what fstat says
// of it). Unless `anything_readable`, only a regular file is taken: a name
// that is followed must lead to one, looked at before the open (which has
// effects on some devices), and what is opened must be the file looked at (a
// FIFO or another file swapped in meanwhile is refused, never waited on or
// read). Returns false when it is not (nothing is open then). Throws
// Exception as open_instream does.
bool open_input(int dir_fd, const std::string &base, const std::string &name, bool follow_link,
                bool anything_readable, struct stat seen, file_stream<ISequentialInStream> &in,
                uint64_t &size, struct stat &opened);

// What `base` itself is in the directory open as dir_fd (a symbolic link is
// not followed) into st; false when it cannot be examined.
bool get_file_status(int dir_fd, const std::string &base, struct stat &st);

// Whether the descriptor fd, opened without waiting, is the regular file
// `seen` (same device and inode); if so it is made to wait again, as reads
// of a regular file do. False for anything else.
bool is_regular_file_seen(int fd, const struct stat &seen);

// Adds to `keys` what `name` stands for, its base name being `base` in the
// directory open as dir_fd (-1 when none is open): the directory's device and
// inode with the base name, so that two spellings of one directory give the
// same key (the name itself without a directory); and, when the name leads to
// a file (links followed), that file's device and inode, so that two names of
// one file (a link, a hard link) give the same key too.
void add_identity_keys(int dir_fd, const std::string &name, const std::string &base,
                       std::vector<std::string> &keys);

} // namespace lzma
