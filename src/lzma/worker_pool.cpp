#include "lzma/worker_pool.h"

#include "lzma/interrupt.h"
#include "lzma/process.h"

#include <csignal>
#include <functional>
#include <system_error>

namespace lzma {
namespace {

// A signal raised by a write of a spool (past the file-size limit) says only
// that the spool cannot hold the output: the input is coded again straight to
// standard output when its turn comes, where one coder would have written it.
int signal_of(const job &next, int raised) {
  return next.record.output == output_kind::spool && raised == SIGXFSZ ? 0 : raised;
}

void work(run_state &state, run_context &context) {
  leave_signals_to_others();
  for (;;) {
    job *next;
    {
      std::unique_lock<std::mutex> held(state.lock);
      state.work_ready.wait(held, [&] { return state.closing || !state.queue.empty(); });
      if (state.queue.empty())
        return;
      next = state.queue.front();
      state.queue.pop_front();
    }
    outcome result =
        context.abandoned.load() ? outcome::stopped : code_input(next->record, &context);
    // Taken before the job is handed back, so that the main thread sees it
    // with the job: it is raised for the process when the job's turn comes.
    // Only a failed write raises one.
    int raised = result == outcome::stopped ? signal_of(*next, take_raised_signal()) : 0;
    {
      std::lock_guard<std::mutex> held(state.lock);
      next->result = result;
      next->raised = raised;
      next->crowded = next->crowded || state.started != next->started;
      next->done = true;
      state.running -= 1;
      state.used -= next->cost;
      state.finished += 1;
    }
    state.job_done.notify_all();
  }
}

} // namespace

worker_pool::worker_pool(run_state &state, run_context &context, unsigned coders)
    : state_(state), context_(context) {
  signals_blocked blocked;
  // Room first, so that nothing but the start of a thread can fail below.
  workers_.reserve(coders);
  for (unsigned i = 0; i < coders; ++i) {
    try {
      workers_.emplace_back(work, std::ref(state), std::ref(context));
    } catch (const std::system_error &) {
      break;
    }
  }
}

worker_pool::~worker_pool() {
  if (!finished_)
    context_.abandoned.store(true);
  finish();
}

void worker_pool::finish() {
  if (finished_)
    return;
  finished_ = true;
  {
    std::unique_lock<std::mutex> held(state_.lock);
    state_.job_done.wait(held, [&] { return state_.running == 0; });
    state_.closing = true;
  }
  state_.work_ready.notify_all();
  for (std::thread &worker : workers_)
    worker.join();
}

void queue_job(run_state &state, job &next) {
  state.queue.push_back(&next);
  state.work_ready.notify_one();
}

} // namespace lzma
