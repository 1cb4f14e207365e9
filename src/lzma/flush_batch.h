// Inputs whose outputs took their final names and wait for their directory's
// flush before the inputs are removed: the outputs of inputs published one
// after another share one flush of each directory, and no input is removed
// before a flush that covers its output's rename. Each keeps its lines and
// its names in use until then; what it read and wrote is flushed and closed
// already, so that a signal meanwhile leaves each input beside its complete
// output. Used by the main thread alone.
#pragma once

#include "lzma/run_job.h"
#include "lzma/run_loop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lzma {

class flush_batch {
public:
  // At most this many wait, each holding its directory open.
  static constexpr size_t kMost = 64;

  // A batch of at most `most` (at most kMost).
  explicit flush_batch(size_t most = kMost);

  size_t size() const { return jobs_.size(); }
  bool full() const { return jobs_.size() >= most_; }

  // Whether the batch should be finished before more inputs join it, for a
  // run that codes one input at a time: it is full, or its first input has
  // waited long enough that one more flush no longer counts.
  bool due() const;

  // Whether a job waiting shares one of these keys (name_keys, admission.h).
  bool holds_any(const std::vector<std::string> &keys) const;

  // Takes a job whose output took its final name (publish_reported said it
  // waits).
  void wait_for_flush(std::unique_ptr<job> waiting);

  // Takes a job that ended without an output to publish (a skipped input),
  // so that its lines keep their place after those waiting before it.
  void wait_in_line(std::unique_ptr<job> ended, outcome result);

  // Given a way to close descriptors elsewhere, each input waiting keeps its
  // descriptor, and once it is removed the last close of the file is left to
  // `close`: the blocks of a removed file are freed by that close.
  void close_inputs_with(std::function<void(int)> close) { close_ = std::move(close); }

  // Flushes each directory once, then removes the inputs and writes their
  // lines in the order they came; `ended`, when given, is told of each job
  // before it goes.
  void finish(run_summary &summary, const std::function<void(const job &)> &ended = nullptr);

private:
  size_t most_;
  double first_waited_ = 0;  // when the first of the batch began to wait
  struct waiting {
    std::unique_ptr<job> held;
    bool replaces;   // its input goes once its directory is flushed
    outcome result;  // of one that only waits for its turn
  };
  std::vector<waiting> jobs_;
  std::function<void(int)> close_;
};

// The batch bound of a run that codes one input at a time: kMost, fewer when
// the descriptor limit (RLIMIT_NOFILE) is low, since each input waiting may
// hold its directory and itself open, and as many removed inputs may wait to
// be closed.
size_t one_coder_batch();

// Inputs larger than this (or of unknown size) take long enough to code that
// the batch before them is finished first, rather than wait while they are
// coded.
constexpr uint64_t kLargeInput = 1 << 20;

} // namespace lzma
