#include "lzma/run_loop.h"

#include "codec/counting_streams.h"
#include "lzma/coder_count.h"
#include "lzma/exceptions.h"
#include "lzma/input.h"
#include "lzma/input_record.h"
#include "lzma/interrupt.h"
#include "lzma/named_file.h"
#include "lzma/naming.h"
#include "lzma/process.h"
#include "lzma/progress.h"
#include "lzma/settings.h"
#include "lzma/spool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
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

// Inputs started but not yet published stay below the slots of the removal
// table (interrupt.h), so that each can have its temporary output pending.
constexpr size_t kMostPending = 200;

// Set once a failure ends the run: the streams of the inputs still being
// coded then fail, so that their coders stop soon.
std::atomic<bool> abandoned{false};
// Everything read and written by the coders of the run, for the progress line.
std::atomic<uint64_t> bytes_read{0};
std::atomic<uint64_t> bytes_written{0};

// The traffic of every input of the run, added up in one total, and refused
// once the run is abandoned.
class run_traffic : public StreamObserver {
public:
  explicit run_traffic(std::atomic<uint64_t> &total) : total_(total) {}
  bool proceed() override { return !abandoned.load(); }
  void moved(uint32_t bytes) override { total_ += bytes; }

private:
  std::atomic<uint64_t> &total_;
};

run_traffic run_reads{bytes_read};
run_traffic run_writes{bytes_written};

void watch_run(input_record &record) {
  record.in = new CCountingInStream(record.in, &run_reads);
  record.out = new CCountingOutStream(record.out, &run_writes);
}

// One input of the run: its record, its lines collected until its turn, and
// how its coding ended.
struct job {
  explicit job(const input_entry &entry)
      : record(entry, stdoutput ? output_kind::spool : output_kind::named) {
    record.messages = &lines;
  }
  input_record record;
  std::ostringstream lines;
  uint64_t cost = 0;  // codec memory while it is coded
  std::vector<std::string> names;  // name_keys
  outcome result = outcome::done;
  bool done = false;  // coded (or skipped) and waiting for its turn
};

void add(run_summary &summary, outcome result) {
  summary.stopped = summary.stopped || result == outcome::stopped;
  summary.warned = summary.warned || result == outcome::warned;
  summary.write_failed = summary.write_failed || result == outcome::write_failed;
}

// What the main thread and the workers share; everything but the atomics
// above is guarded by `lock`.
struct run_state {
  std::mutex lock;
  std::condition_variable work_ready;  // to the workers: queued, or closing
  std::condition_variable job_done;    // to the main thread
  std::deque<job *> queue;
  unsigned running = 0;  // queued or being coded
  uint64_t used = 0;     // the codec memory of those
  uint64_t finished = 0; // inputs coded so far
  bool closing = false;
};

void work(run_state &state) {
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
    outcome result = abandoned.load() ? outcome::stopped : code_input(next->record, watch_run);
    {
      std::lock_guard<std::mutex> held(state.lock);
      next->result = result;
      next->done = true;
      state.running -= 1;
      state.used -= next->cost;
      state.finished += 1;
    }
    state.job_done.notify_all();
  }
}

// The names an input to a named output touches when it is published, its own
// and its output's, each as its directory's device and inode (of the handle
// both are reached through) and its base name, so that two spellings of one
// directory give the same key. Two inputs that share one (the same name
// twice; one's output the other's input) are coded one after the other, as
// they would be with -T 1: the later one is started only once the earlier one
// is published.
std::vector<std::string> name_keys(const input_entry &entry, const input_record &record) {
  std::vector<std::string> keys;
  if (entry.walk_error != 0 || record.output != output_kind::named || program_mode == MODE_TEST)
    return keys;
  for (const std::string &name : {entry.name, output_name_for(entry.name)}) {
    struct stat st;
    if (record.directory && ::fstat(record.directory->fd, &st) == 0)
      keys.push_back(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" +
                     base_of(name));
    else
      keys.push_back(name);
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
  if (program_mode == MODE_COMPRESS)
    return encoder_cost;
  return decoder_memory(record.directory->fd, record.base.empty() ? "." : record.base,
                        (stdoutput || force) && !entry.walked);
}

// The output of a spooled input that failed still goes out as far as it got,
// as it would have been written to standard output directly.
void copy_failed_spool(const input_record &record) {
  if (record.output != output_kind::spool || record.out_fd < 0)
    return;
  try {
    copy_spool(record.out_fd);
  } catch (const Exception &) {
  }
}

// The input whose turn it is: its output published, its lines written.
outcome publish(const input_entry &entry, job &turn) {
  end_progress();
  if (report_walk_error(entry))
    return outcome::warned;
  outcome result = turn.result;
  if (result == outcome::done)
    result = publish_reported(turn.record);
  else if (result == outcome::stopped)
    copy_failed_spool(turn.record);
  end_input(turn.record);
  std::cerr << turn.lines.str() << std::flush;
  return result;
}

} // namespace

unsigned coders_for_run() {
  return program_mode == MODE_COMPRESS ? compression_coders() : requested_threads();
}

run_summary run_one_at_a_time(const std::vector<input_entry> &inputs) {
  run_summary summary;
  for (const input_entry &entry : inputs) {
    input_record record(entry, stdoutput ? output_kind::standard : output_kind::named);
    outcome result = report_walk_error(entry) ? outcome::warned : process(record);
    end_input(record);
    add(summary, result);
    if (summary.stopped)
      break;
  }
  return summary;
}

run_summary run_at_once(const std::vector<input_entry> &inputs, unsigned coders) {
  const size_t count = inputs.size();
  coders = static_cast<unsigned>(std::min<size_t>({coders, count, kMostPending}));
  const uint64_t bound = memory_bound();
  const uint64_t encoder_cost = program_mode == MODE_COMPRESS ? compression_memory() : 0;
  abandoned.store(false);
  bytes_read.store(0);
  bytes_written.store(0);
  start_run_progress();

  // Fewer threads than asked when the system gives no more; none at all, and
  // the run goes one input at a time.
  run_state state;
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < coders; ++i) {
    try {
      workers.emplace_back(work, std::ref(state));
    } catch (const std::system_error &) {
      break;
    }
  }
  if (workers.empty())
    return run_one_at_a_time(inputs);
  coders = static_cast<unsigned>(workers.size());

  std::vector<std::unique_ptr<job>> jobs(count);
  run_summary summary;
  size_t next = 0;  // the first input not yet started
  size_t turn = 0;  // the first input not yet published
  uint64_t seen_finished = 0;
  std::multiset<std::string> names_in_use;  // of the inputs started, not yet published
  while (turn < count && !summary.stopped) {
    // Start what the coders and the memory bound allow, in input order.
    while (next < count && next < turn + kMostPending) {
      if (!jobs[next]) {
        jobs[next] = std::make_unique<job>(inputs[next]);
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
      show_run_progress(turn, count, bytes_read.load(), bytes_written.load());
      continue;
    }
    add(summary, publish(inputs[turn], *jobs[turn]));
    for (const std::string &key : jobs[turn]->names)
      names_in_use.erase(names_in_use.find(key));
    jobs[turn].reset();
    ++turn;
    show_run_progress(turn, count, bytes_read.load(), bytes_written.load());
  }

  // After a failure that ends the run, the later inputs under way are
  // abandoned: once their coders have stopped, their outputs are removed.
  abandoned.store(summary.stopped);
  {
    std::unique_lock<std::mutex> held(state.lock);
    state.job_done.wait(held, [&] { return state.running == 0; });
    state.closing = true;
  }
  state.work_ready.notify_all();
  for (std::thread &worker : workers)
    worker.join();
  for (size_t i = turn; i < next; ++i)
    if (jobs[i])
      end_input(jobs[i]->record);
  end_progress();
  return summary;
}

} // namespace lzma
