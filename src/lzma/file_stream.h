// What an input or an output is read or written through.
#pragma once

#include "codec/com.h"

namespace lzma {

// A descriptor and the stream over it, held as one. The stream owns the
// descriptor and closes it when released; a stream put over it (a counting
// one) leaves the descriptor as it was. -1 for a stream without one of its
// own (standard input and output have 0 and 1; a discarded output none).
template <typename Stream> struct file_stream {
  CMyComPtr<Stream> stream;
  int fd = -1;
  void release() {
    stream.Release();
    fd = -1;
  }
};

} // namespace lzma
