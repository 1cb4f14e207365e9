// The coders of a run that codes several inputs at once: threads that take
// queued jobs (run_job.h) one at a time, code them and hand them back to the
// main thread, which alone queues jobs and publishes them.
#pragma once

#include "lzma/run_job.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lzma {

// What the main thread and the workers share, all guarded by `lock`.
struct run_state {
  std::mutex lock;
  std::condition_variable work_ready;  // to the workers: queued, or closing
  std::condition_variable job_done;    // to the main thread
  std::deque<job *> queue;
  unsigned running = 0;  // queued or being coded
  uint64_t used = 0;     // the codec memory of those
  uint64_t finished = 0; // inputs coded so far
  uint64_t started = 0;  // inputs queued so far
  bool closing = false;
};

// The workers of a run, started with the cleanup signals held back (each
// leaves them to the main thread for good as it begins) and joined on every
// way out of the run loop: when the loop did not end through finish() (an
// exception), the inputs still queued or being coded are abandoned first.
class worker_pool {
public:
  // Starts up to `coders` workers: fewer when the system gives no more.
  worker_pool(run_state &state, run_context &context, unsigned coders);
  ~worker_pool();
  worker_pool(const worker_pool &) = delete;
  worker_pool &operator=(const worker_pool &) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

  // Waits until nothing is queued or coded, then ends and joins the workers.
  void finish();

private:
  run_state &state_;
  run_context &context_;
  std::vector<std::thread> workers_;  // main thread
  bool finished_ = false;             // main thread
};

// Queues the job for the next free worker; the caller holds state.lock and
// has counted it in `running` and `used`.
void queue_job(run_state &state, job &next);

} // namespace lzma
