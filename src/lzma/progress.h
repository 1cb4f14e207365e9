// The progress line: with -v and standard error a terminal, a long run shows
// how far it has got on one line that is rewritten in place and cleared before
// anything else is written. Scripts (standard error not a terminal) never see it.
// Each line belongs to the run loop that shows it; nothing of it is global.
#pragma once

#include "codec/counting_streams.h"
#include "lzma/stream_watch.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lzma {

// The line of the one input being coded on the calling thread. As a watch
// (stream_watch.h), it counts the input's traffic and draws it when progress
// is to be shown at all (otherwise it leaves the streams as they are), and it
// clears the line when the coding ends.
class input_progress : public stream_watch, private StreamObserver {
public:
  void watch(input_record &record) override;
  void unwatch() override;

private:
  void moved(uint32_t bytes) override;

  bool shown_ = false;
  std::string name_;
  uint64_t total_ = 0;  // the input's size, or UINT64_MAX when it is not known
  CMyComPtr<CCountingInStream> in_;
  CMyComPtr<CCountingOutStream> out_;
  double started_ = 0;
  double drawn_ = 0;
};

// One line for a run that codes several inputs at once, started when it is
// made. show() may be called as often as convenient: it draws at most every
// quarter of a second, and only after the first second, with the inputs
// finished of all and the bytes read and written so far; clear() removes the
// line before anything else is written.
class run_progress {
public:
  run_progress();
  void show(size_t files_done, size_t files, uint64_t bytes_in, uint64_t bytes_out);
  void clear();

private:
  bool shown_ = false;
  double started_ = 0;
  double drawn_ = 0;
};

} // namespace lzma
