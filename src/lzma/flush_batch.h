// Inputs whose outputs took their final names and wait for their directory's
// flush before the inputs are removed: the outputs of inputs published one
// after another share one flush of each directory, and no input is removed
// before a flush that covers its output's rename. Each keeps its lines and
// its names in use until then; what it read and wrote is closed already.
// Used by the main thread alone.
#pragma once

#include "lzma/run_job.h"
#include "lzma/run_loop.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace lzma {

class flush_batch {
public:
  // At most this many wait, each holding its directory open.
  static constexpr size_t kMost = 64;

  size_t size() const { return jobs_.size(); }
  bool full() const { return jobs_.size() >= kMost; }

  // Takes a job whose output took its final name (publish_reported said it
  // waits).
  void wait_for_flush(std::unique_ptr<job> waiting);

  // Flushes each directory once, then removes the inputs and writes their
  // lines in the order they came; `ended` is told of each job before it goes.
  void finish(run_summary &summary, const std::function<void(const job &)> &ended);

private:
  std::vector<std::unique_ptr<job>> jobs_;
};

} // namespace lzma
