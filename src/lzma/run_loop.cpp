#include "lzma/run_loop.h"

#include "codec/counting_streams.h"
#include "lzma/coder_count.h"
#include "lzma/exceptions.h"
#include "lzma/input.h"
#include "lzma/input_record.h"
#include "lzma/interrupt.h"
#include "lzma/messages.h"
#include "lzma/named_file.h"
#include "lzma/naming.h"
#include "lzma/output_file.h"
#include "lzma/process.h"
#include "lzma/progress.h"
#include "lzma/settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <csignal>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace lzma {
namespace {

// Inputs started but not yet published stay within the slots of the removal
// table, so that each can have its temporary output pending until its turn.
constexpr size_t kMostPending = 200;
static_assert(kMostPending <= static_cast<size_t>(kRemovalSlots),
              "every input under way may have its output pending");

// The traffic of every input of a run, added up in one total, and refused
// once the run is abandoned.
class run_traffic : public StreamObserver {
public:
  run_traffic(const std::atomic<bool> &abandoned, std::atomic<uint64_t> &total)
      : abandoned_(abandoned), total_(total) {}
  bool proceed() override { return !abandoned_.load(); }
  void moved(uint32_t bytes) override { total_ += bytes; }

private:
  const std::atomic<bool> &abandoned_;
  std::atomic<uint64_t> &total_;
};

// The state of one run that codes several inputs at once, owned by
// run_at_once and handed to whoever needs it. The atomics are written by the
// workers and read by the main thread; the progress line is the main
// thread's alone.
struct run_context : stream_watch {
  // Set once a failure ends the run: the streams of the inputs still being
  // coded then fail, so that their coders stop soon.
  std::atomic<bool> abandoned{false};
  // Everything read and written by the coders of the run, for the progress line.
  std::atomic<uint64_t> bytes_read{0};
  std::atomic<uint64_t> bytes_written{0};
  run_traffic reads{abandoned, bytes_read};
  run_traffic writes{abandoned, bytes_written};
  run_progress progress;

  void watch(input_record &record) override {
    record.in.stream = new CCountingInStream(record.in.stream, &reads);
    record.out.stream = new CCountingOutStream(record.out.stream, &writes);
  }
};

// One input of the run: its record, its lines collected until its turn, and
// how its coding ended. Ending a job ends its record (its unfinished output
// removed), however the run ends.
struct job {
  job(const input_entry &entry, output_kind kind) : record(entry, kind) {
    record.messages = &lines;
  }
  ~job() { end_input(record); }
  job(const job &) = delete;
  job &operator=(const job &) = delete;

  input_record record;
  std::ostringstream lines;
  uint64_t cost = 0;  // codec memory while it is coded
  std::vector<std::string> names;  // name_keys
  outcome result = outcome::done;
  bool done = false;     // coded (or skipped) and waiting for its turn
  // Other inputs were under way beside it (started before it and not yet
  // published, or started while it was coded): a failure may be theirs.
  bool crowded = false;
  uint64_t started = 0;  // run_state::started once it was queued
  int raised = 0;        // a signal that its own write raised on its worker
};

void add(run_summary &summary, outcome result) {
  summary.stopped = summary.stopped || result == outcome::stopped;
  summary.warned = summary.warned || result == outcome::warned;
  summary.write_failed = summary.write_failed || result == outcome::write_failed;
}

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

// The workers of a run, started with the cleanup signals held back (each
// leaves them to the main thread for good as it begins) and joined on every
// way out of the run loop: when the loop did not end through finish() (an
// exception), the inputs still queued or being coded are abandoned first.
class worker_pool {
public:
  worker_pool(run_state &state, run_context &context, unsigned coders)
      : state_(state), context_(context) {
    signals_blocked blocked;
    // Room first, so that nothing but the start of a thread can fail below.
    workers_.reserve(coders);
    // Fewer threads than asked when the system gives no more.
    for (unsigned i = 0; i < coders; ++i) {
      try {
        workers_.emplace_back(work, std::ref(state), std::ref(context));
      } catch (const std::system_error &) {
        break;
      }
    }
  }
  ~worker_pool() {
    if (!finished_)
      context_.abandoned.store(true);
    finish();
  }
  worker_pool(const worker_pool &) = delete;
  worker_pool &operator=(const worker_pool &) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

  // Waits until nothing is queued or coded, then ends and joins the workers.
  void finish() {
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

private:
  run_state &state_;
  run_context &context_;
  std::vector<std::thread> workers_;
  bool finished_ = false;
};

// The keys of the names and files an input to a named output touches when it
// is published. Its own name and its output's name, each as its directory's
// device and inode (of the handle both are reached through) and its base name, so that two spellings of one directory
// give the same key; and the file each name leads to (device and inode,
// through links), so that two names of one file (a link to it, a hard link)
// give the same key too. Two inputs that share one (the same name twice;
// one's output the other's input; one file under two names) are coded one
// after the other, as they would be with -T 1: the later one is started only
// once the earlier one is published.
std::vector<std::string> name_keys(const input_entry &entry, const input_record &record) {
  std::vector<std::string> keys;
  if (entry.walk_error != 0 || record.output != output_kind::named)
    return keys;
  for (const std::string &name : {entry.name, output_name_for(entry.name)}) {
    struct stat st;
    if (record.directory && ::fstat(record.directory->fd, &st) == 0)
      keys.push_back(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" +
                     base_of(name));
    else
      keys.push_back(name);
    if (record.directory && ::fstatat(record.directory->fd, base_of(name).c_str(), &st, 0) == 0)
      keys.push_back("=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  }
  return keys;
}

bool any_in(const std::vector<std::string> &keys, const std::multiset<std::string> &set) {
  for (const std::string &key : keys)
    if (set.count(key) != 0)
      return true;
  return false;
}

uint64_t cost_of(const input_entry &entry, const input_record &record, uint64_t encoder_cost) {
  if (entry.walk_error != 0 || !record.directory)
    return 0;
  if (settings.program_mode == MODE_COMPRESS)
    return encoder_cost;
  return decoder_memory(record.directory->fd, record.base.empty() ? "." : record.base,
                        (settings.stdoutput || settings.force) && !entry.walked);
}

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

// Its record ended (an unfinished output removed) and its lines written.
void end_job(job &turn) {
  end_input(turn.record);
  say_for_run(turn.lines.str());
}

// Whether the job can be published beside the ones waiting for their
// directories' flush: coded as asked, with nothing to say before them. Called
// with the run's lock held.
bool joins_waiting(const input_entry &entry, const job *next) {
  return next != nullptr && next->done && entry.walk_error == 0 &&
         next->result == outcome::done && next->raised == 0 && !needs_second_try(*next);
}

// Inputs whose outputs took their final names and wait for their directory's
// flush before the inputs are removed: the outputs of inputs published one
// after another share one flush of each directory, and no input is removed
// before a flush that covers its output's rename. Each keeps its lines and
// its names in use until then; what it read and wrote is closed already.
class waiting_replacements {
public:
  // At most this many wait, each holding its directory open.
  static constexpr size_t kMost = 64;

  size_t size() const { return jobs_.size(); }
  bool full() const { return jobs_.size() >= kMost; }

  void wait_for_flush(std::unique_ptr<job> waiting) {
    waiting->record.in.release();
    waiting->record.out.release();
    jobs_.push_back(std::move(waiting));
  }

  // Flushes each directory once, then removes the inputs and writes their
  // lines in the order they came.
  void finish(run_summary &summary, std::multiset<std::string> &names_in_use) {
    std::vector<std::pair<dev_t, ino_t>> directories;
    std::vector<bool> flushed;
    std::vector<size_t> flush_of(jobs_.size());
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const int fd = jobs_[i]->record.directory->fd;
      struct stat st;
      const bool known = ::fstat(fd, &st) == 0;
      size_t d = 0;
      while (d < directories.size() &&
             !(known && directories[d] == std::make_pair(st.st_dev, st.st_ino)))
        ++d;
      if (d == directories.size()) {
        directories.emplace_back(known ? st.st_dev : 0, known ? st.st_ino : 0);
        flushed.push_back(flush_output_directory(fd));
      }
      flush_of[i] = d;
    }
    for (size_t i = 0; i < jobs_.size(); ++i) {
      job &waiting = *jobs_[i];
      add(summary, finish_reported(waiting.record, flushed[flush_of[i]]));
      end_job(waiting);
      for (const std::string &key : waiting.names)
        names_in_use.erase(names_in_use.find(key));
    }
    jobs_.clear();
  }

private:
  std::vector<std::unique_ptr<job>> jobs_;
};

} // namespace

unsigned coders_for_run() {
  return settings.program_mode == MODE_COMPRESS ? compression_coders() : requested_threads();
}

run_summary run_one_at_a_time(const std::vector<input_entry> &inputs) {
  run_summary summary;
  input_progress progress;
  for (const input_entry &entry : inputs) {
    input_record record(entry, output_kind_for(false));
    outcome result = report_walk_error(entry) ? outcome::warned : process(record, &progress);
    end_input(record);
    add(summary, result);
    if (summary.stopped)
      break;
  }
  return summary;
}

run_summary run_at_once(const std::vector<input_entry> &inputs, unsigned coders) {
  const size_t count = inputs.size();
  // Every input under way holds descriptors until it is published.
  const size_t most_open = std::min<size_t>(kMostPending, inputs_open_at_once());
  coders = static_cast<unsigned>(std::min<size_t>({coders, count, most_open}));
  const uint64_t bound = memory_bound();
  const uint64_t encoder_cost = settings.program_mode == MODE_COMPRESS ? compression_memory() : 0;

  // Declared in this order so that the workers are joined before the jobs
  // they work on end, however the loop is left.
  run_context context;
  context.progress.size_with([&inputs] { return bytes_to_read(inputs); });
  run_state state;
  std::vector<std::unique_ptr<job>> jobs(count);
  worker_pool pool(state, context, coders);
  // No thread at all: the run goes one input at a time.
  if (pool.size() == 0)
    return run_one_at_a_time(inputs);
  coders = pool.size();

  run_summary summary;
  size_t next = 0;  // the first input not yet started
  size_t turn = 0;  // the first input not yet published
  uint64_t seen_finished = 0;
  std::multiset<std::string> names_in_use;  // of the inputs started, not yet published
  waiting_replacements replacing;  // published but for their flush; they hold descriptors too
  while (turn < count && !summary.stopped) {
    // Start what the coders and the memory bound allow, in input order.
    while (next < count && next + replacing.size() < turn + most_open) {
      if (!jobs[next]) {
        // With -c the input whose turn it already is goes straight to
        // standard output as it is coded, as with one coder, so that its
        // writes (and a closed pipe's SIGPIPE) come at the same points of
        // the run; later ones are spooled until their turn.
        jobs[next] = std::make_unique<job>(inputs[next], output_kind_for(next != turn));
        jobs[next]->cost = cost_of(inputs[next], jobs[next]->record, encoder_cost);
        jobs[next]->names = name_keys(inputs[next], jobs[next]->record);
      }
      job &candidate = *jobs[next];
      if (inputs[next].walk_error != 0) {
        candidate.done = true;  // reported when its turn comes
      } else {
        if (any_in(candidate.names, names_in_use))
          break;
        std::lock_guard<std::mutex> held(state.lock);
        if (!coder_admitted(state.running, state.used, candidate.cost, coders, bound))
          break;
        names_in_use.insert(candidate.names.begin(), candidate.names.end());
        candidate.crowded = next > turn;
        state.started += 1;
        candidate.started = state.started;
        state.running += 1;
        state.used += candidate.cost;
        state.queue.push_back(&candidate);
        state.work_ready.notify_one();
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
      replacing.finish(summary, names_in_use);
      end_job(current);
      add(summary, result);
      for (const std::string &key : current.names)
        names_in_use.erase(names_in_use.find(key));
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
      replacing.finish(summary, names_in_use);
    context.progress.show(turn, count, context.bytes_read.load(), context.bytes_written.load());
  }
  replacing.finish(summary, names_in_use);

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
