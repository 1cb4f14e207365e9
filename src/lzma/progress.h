// The progress line: with -v and standard error a terminal, a long run shows
// how far it has got on one line that is rewritten in place and cleared before
// anything else is written. Scripts (standard error not a terminal) never see it.
// Each line belongs to the run loop that shows it; nothing of it is global.
#pragma once

#include "codec/counting_streams.h"
#include "lzma/stream_watch.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lzma {

// What a progress line is drawn on, and the clock it reads: standard error
// and the monotonic clock for the program (standard_error_screen()); a test
// gives its own, so that it can move time on without waiting for it.
class progress_screen {
public:
  virtual ~progress_screen() = default;
  // Whether lines are drawn at all: with -v and standard error a terminal.
  virtual bool wanted() const;
  // Seconds on a clock that never goes back.
  virtual double now() const;
  // The width of the terminal in columns; 0 when it is not known.
  virtual unsigned columns() const;
  // Writes the text as it is, ignoring failures: the line is a courtesy and
  // must never change the outcome of a run.
  virtual void put(const std::string &text);
};

progress_screen &standard_error_screen();

// The line of the one input being coded on the calling thread. As a watch
// (stream_watch.h), it counts the input's traffic and draws it when progress
// is to be shown at all (otherwise it leaves the streams as they are), and it
// clears the line when the coding ends. Once the input's size is known and a
// few seconds have passed, the line also gives the time left.
class input_progress : public stream_watch, private StreamObserver {
public:
  explicit input_progress(progress_screen &screen = standard_error_screen()) : screen_(screen) {}
  void watch(input_record &record) override;
  void unwatch() override;

private:
  void moved(uint32_t bytes) override;

  progress_screen &screen_;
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
// line before anything else is written. Given the bytes the run is to read
// (size_with), it also gives the time left once a few seconds have passed.
class run_progress {
public:
  explicit run_progress(progress_screen &screen = standard_error_screen());
  // `total` says how many bytes the inputs hold (UINT64_MAX when that is not
  // known). It is asked once, on the calling thread, when an estimate is
  // first due, so that a run that shows no line pays nothing for it.
  void size_with(std::function<uint64_t()> total);
  void show(size_t files_done, size_t files, uint64_t bytes_in, uint64_t bytes_out);
  void clear();

private:
  progress_screen &screen_;
  bool shown_ = false;
  double started_ = 0;
  double drawn_ = 0;
  std::function<uint64_t()> sizer_;
  uint64_t total_ = UINT64_MAX;
};

} // namespace lzma
