// The rules of an input given by name and of the output beside it: which
// names are worked on, what the output keeps of the input, and when the input
// may go. Each step answers one question for process.cpp, which calls them
// in the order of an input's life.
#pragma once

#include "codec/streams.h"
#include "lzma/file_stream.h"
#include "lzma/output_file.h"

#include <string>
#include <sys/stat.h>

namespace lzma {

// The output side of a named input's record, owned by it from the creation
// of the output to its publishing.
struct named_output {
  std::string name;      // as shown: the input's name with its new suffix
  std::string base;      // its final name in the input's directory
  pending_output file;   // under its temporary name until it is published
  // The input and the output as they were when the output was completed, for
  // the verbose line written when it is published; *_known when stat worked.
  struct stat input_at_end = {};
  struct stat output_at_end = {};
  bool input_at_end_known = false;
  bool output_at_end_known = false;
  // The completed output is flushed and closed by the run loop, beside the
  // next inputs (flush_named_output, process.h), not at once by code_input.
  bool flush_later = false;
};

// Why an input of this st_mode (of the name itself, a link not followed; 0 when
// it could not be examined) is skipped when it is not a link to follow: the
// message after "NAME: ". Null for a regular file.
const char *refusal_for(unsigned int mode);

enum class input_verdict { process, follow_link, skip };

// Whether a named input whose name has st_mode `mode` is worked on: only
// regular files; a symbolic link only when forced or when the result goes to
// standard output, and when the name may be followed at all (not one found by
// walking a directory).
input_verdict judge_named_input(unsigned int mode, bool to_standard_output, bool may_follow_link);

// After the codec, the part that concerns this output alone: notes the
// input (open as in_fd) and the output as they are now, and gives the output
// the input's owner, group, bits and times.
void complete_named_output(named_output &output, int in_fd,
                           file_stream<ISequentialOutStream> &out);

// Then flushes the completed output to disk and closes it, on whichever
// thread (see flush_later). Returns false when that failed: it is removed
// then.
bool flush_and_close_output(named_output &output, file_stream<ISequentialOutStream> &out);

// Whether the input `base` in the directory open as dir_fd is still the file
// that was read, as it was when it was opened (`opened`) and when reading
// ended (`at_end`, null when that could not be examined), the name followed
// when `follow_link`: renamed over, grown or rewritten in any way, it stays.
// Removes it if so. Returns an empty text when it is gone, else the message
// after "NAME: ".
std::string remove_input(int dir_fd, const std::string &base, bool follow_link,
                         const struct stat &opened, const struct stat *at_end);

} // namespace lzma
