// The steps for an input given by name, before and after the codec runs.
#pragma once

#include "codec/streams.h"

#include <cstdint>
#include <string>

namespace lzma {

// What one pass of the run loop works with; released when the pass ends.
struct input_streams {
  CMyComPtr<ISequentialInStream> in;
  CMyComPtr<ISequentialOutStream> out;
  uint64_t size = 0;
  int in_fd = 0;
  int out_fd = 0;
};

// Decides whether the name may be processed, opens it and provides the output
// (standard output, or a new file whose removal on interruption is then
// armed). Returns false when the input is skipped; the message is written.
// A symbolic link is followed with -f or -c only when may_follow_link is set
// (it is not for a name found by walking a directory).
// Throws Exception when the input or the output cannot be opened; nothing has
// been created then.
bool open_named_file(const std::string &name, input_streams &streams,
                     bool may_follow_link = true);

// After the codec: gives a named output the input's owner, group, bits and
// times, flushes it to disk and closes it, then removes the input unless -k,
// and writes the verbose line. Returns false when the output could not be
// flushed or closed: it was removed, the input kept, and "write error" written.
bool finish_named_file(const std::string &name, input_streams &streams);

} // namespace lzma
