// The file system as the named-input steps see it: the type of a name and
// the opening of an input, always relative to the handle of its directory.
#pragma once

#include "codec/streams.h"
#include "lzma/file_stream.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>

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

// Opens a named input as open_instream does, into `in` (its descriptor and
// stream) and `opened` (what fstat says of it). When `regular_only`, a name
// that is followed must lead to a regular file, looked at before the open
// (which has effects on some devices) and on what was opened (the link may
// have changed in between). Returns false when it does not (nothing is open
// then). Throws Exception as open_instream does.
bool open_input(int dir_fd, const std::string &base, const std::string &name, bool follow_link,
                bool regular_only, file_stream<ISequentialInStream> &in, uint64_t &size,
                struct stat &opened);

// st_mode of `base` itself in the directory open as dir_fd (a symbolic link
// is not followed); 0 when it cannot be examined.
unsigned int get_file_mode(int dir_fd, const std::string &base);

} // namespace lzma
