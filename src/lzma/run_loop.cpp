#include "lzma/run_loop.h"

#include "codec/counting_streams.h"
#include "lzma/admission.h"
#include "lzma/coder_count.h"
#include "lzma/flush_batch.h"
#include "lzma/input.h"
#include "lzma/input_record.h"
#include "lzma/interrupt.h"
#include "lzma/process.h"
#include "lzma/progress.h"
#include "lzma/run_job.h"
#include "lzma/settings.h"
#include "lzma/worker_pool.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace lzma {
namespace {

// Whether anything of the input's output was written. Everything is written
// through the counting stream of run_context::watch; an input that failed
// before it was watched (in its open, say) wrote nothing.
bool wrote_any(const input_record &record) {
  const auto *counted = dynamic_cast<const CCountingOutStream *>(record.out.stream.get());
  return counted != nullptr && counted->count() != 0;
}

// Whether a job whose turn it is must be coded again before its outcome
// counts. A failure beside other inputs may be a shortage they caused
// (descriptors, memory, a thread), and a spool may fail where standard output
// would not (a full or size-limited temporary directory); one coder alone
// would have met neither. A signal its write raised is an outcome of its own.
// An output already begun on standard output cannot be taken back: that
// input's failure is its own, as with one coder.
bool needs_second_try(const job &turn) {
  return turn.result == outcome::stopped && turn.raised == 0 &&
         (turn.crowded || turn.record.output == output_kind::spool) &&
         !(turn.record.output == output_kind::standard && wrote_any(turn.record));
}

// Codes the job's input again on the calling thread, with nothing else
// being coded, as one coder would: its output straight to standard output
// with -c (every earlier input is published by now).
void code_alone(const input_entry &entry, job &turn, run_context &context) {
  end_input(turn.record);
  turn.record = input_record(entry, output_kind_for(false));
  turn.record.messages = &turn.lines;
  turn.lines.str("");
  turn.result = code_input(turn.record, &context);
}

// The input whose turn it is: its output published. A signal that its write
// raised ends the process here, after every earlier input, as it would have
// with one coder. Given `waiting`, an output that replaces its input only
// takes its final name (publish_reported), and *waiting says so.
outcome publish(const input_entry &entry, job &turn, run_context &context, bool *waiting) {
  context.progress.clear();
  if (report_walk_error(entry))
    return outcome::warned;
  if (turn.raised != 0)
    raise_for_process(turn.raised);
  return turn.result == outcome::done ? publish_reported(turn.record, waiting) : turn.result;
}

// Whether the job can be published beside the ones waiting for their
// directories' flush: coded as asked, with nothing to say before them. Called
// with the run's lock held.
bool joins_waiting(const input_entry &entry, const job *next) {
  return next != nullptr && next->done && entry.walk_error == 0 &&
         next->result == outcome::done && next->raised == 0 && !needs_second_try(*next);
}

} // namespace

unsigned coders_for_run() {
  return settings.program_mode == MODE_COMPRESS ? compression_coders() : requested_threads();
}

run_summary run_at_once(const std::vector<input_entry> &inputs, unsigned coders) {
  const size_t count = inputs.size();
  admission admit(count, coders);

  // Declared in this order so that the workers are joined before the jobs
  // they work on end, however the loop is left.
  run_context context;
  context.progress.size_with([&inputs] { return bytes_to_read(inputs); });
  run_state state;
  std::vector<std::unique_ptr<job>> jobs(count);
  worker_pool pool(state, context, admit.coders());
  // No thread at all: the run goes one input at a time.
  if (pool.size() == 0)
    return run_one_at_a_time(inputs);
  admit.set_coders(pool.size());

  run_summary summary;
  size_t next = 0;  // the first input not yet started
  size_t turn = 0;  // the first input not yet published
  uint64_t seen_finished = 0;
  flush_batch replacing;  // published but for their flush; they hold descriptors too
  const auto released = [&](const job &ended) { admit.release(ended); };
  while (turn < count && !summary.stopped) {
    // Start what the coders and the memory bound allow, in input order.
    while (next < count && next + replacing.size() < turn + admit.most_open()) {
      if (!jobs[next]) {
        // With -c the input whose turn it already is goes straight to
        // standard output as it is coded, as with one coder, so that its
        // writes (and a closed pipe's SIGPIPE) come at the same points of
        // the run; later ones are spooled until their turn.
        jobs[next] = std::make_unique<job>(inputs[next], output_kind_for(next != turn));
        admit.assess(inputs[next], *jobs[next]);
      }
      job &candidate = *jobs[next];
      if (inputs[next].walk_error != 0) {
        candidate.done = true;  // reported when its turn comes
      } else {
        std::lock_guard<std::mutex> held(state.lock);
        if (!admit.admits(candidate, state))
          break;
        admit.take(candidate);
        candidate.crowded = next > turn;
        state.started += 1;
        candidate.started = state.started;
        state.running += 1;
        state.used += candidate.cost;
        queue_job(state, candidate);
      }
      ++next;
    }
    // Wait for the input whose turn it is, or for a coder to come free.
    bool ready;
    {
      std::unique_lock<std::mutex> held(state.lock);
      state.job_done.wait_for(held, std::chrono::milliseconds(250), [&] {
        return jobs[turn]->done || state.finished != seen_finished;
      });
      seen_finished = state.finished;
      ready = jobs[turn]->done;
    }
    if (!ready) {
      context.progress.show(turn, count, context.bytes_read.load(), context.bytes_written.load());
      continue;
    }
    job &current = *jobs[turn];
    if (needs_second_try(current)) {
      // Once the coders are idle; nothing more starts until it is done.
      {
        std::unique_lock<std::mutex> held(state.lock);
        state.job_done.wait(held, [&] { return state.running == 0; });
      }
      context.progress.clear();
      code_alone(inputs[turn], current, context);
    }
    bool waiting = false;
    const outcome result = publish(inputs[turn], current, context, &waiting);
    if (waiting) {
      replacing.wait_for_flush(std::move(jobs[turn]));
    } else {
      replacing.finish(summary, released);
      end_job(current);
      add(summary, result);
      admit.release(current);
      jobs[turn].reset();
    }
    ++turn;
    // The outputs renamed so far share their flush with the next input's
    // when that is ready to be published too.
    bool joins = false;
    if (!replacing.full() && turn < count) {
      // The workers write a job's outcome under the lock.
      std::lock_guard<std::mutex> held(state.lock);
      joins = joins_waiting(inputs[turn], jobs[turn].get());
    }
    if (!joins)
      replacing.finish(summary, released);
    context.progress.show(turn, count, context.bytes_read.load(), context.bytes_written.load());
  }
  replacing.finish(summary, released);

  // After a failure that ends the run, the later inputs under way are
  // abandoned: once their coders have stopped, their jobs end, removing
  // their outputs.
  context.abandoned.store(summary.stopped);
  pool.finish();
  jobs.clear();
  context.progress.clear();
  return summary;
}

} // namespace lzma
