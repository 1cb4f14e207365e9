// What wraps the streams of an input while it is coded: the progress line of
// one input, or the totals of a run that codes several at once.
#pragma once

#include "lzma/input_record.h"

namespace lzma {

class stream_watch {
public:
  virtual ~stream_watch() = default;
  // Wraps the streams of the opened input, just before it is coded.
  virtual void watch(input_record &record) = 0;
  // Told once the coding ended, however it ended.
  virtual void unwatch() {}
};

} // namespace lzma
