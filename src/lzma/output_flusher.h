// A run that codes one input at a time flushes each completed output on a
// thread of its own (flush_named_output) and gives it its final name there
// (publish_reported), while the next input is coded: the wait for the disk
// and the coding overlap. Until the flush is over the output stays under its
// temporary name, its removal armed, and is renamed as soon as it is, so
// that a signal at any moment leaves what it leaves with the flush on the
// main thread: the input alone before the rename, the input beside its
// complete output after. Used by the main thread; one output at a time.
#pragma once

#include "lzma/input.h"
#include "lzma/input_record.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace lzma {

class output_flusher {
public:
  // Starts the thread, with the cleanup signals left to the main thread.
  // Without a thread, each flush is made at once by start().
  output_flusher();
  // Waits for a flush under way, then ends the thread.
  ~output_flusher();
  output_flusher(const output_flusher &) = delete;
  output_flusher &operator=(const output_flusher &) = delete;

  // Flushes the record's completed output and gives it its final name; the
  // record is the flusher's until wait() returns. Only when no flush is under
  // way.
  void start(input_record &record);

  // Waits for the flush started and returns its outcome: that of
  // flush_named_output, or else of publish_reported, whose `waiting` it sets.
  outcome wait(bool *waiting);

private:
  void run();

  std::mutex lock_;
  std::condition_variable changed_;
  input_record *pending_ = nullptr;  // lock_: handed to the thread, null once flushed
  outcome result_ = outcome::done;   // lock_: the outcome of the last flush
  bool waiting_ = false;             // lock_: its output waits for its directory's flush
  bool closing_ = false;             // lock_
  std::thread thread_;               // main thread
};

} // namespace lzma
