// One input of a run that codes several at once, and the state of the run that
// its coder and the main thread share. The rule for every field below: the
// main thread alone makes and ends jobs and reads or writes what is marked
// "main thread"; what is marked "run lock" is written under run_state::lock
// (worker_pool.h) once the job is queued; the atomics need no lock.
#pragma once

#include "codec/counting_streams.h"
#include "lzma/input.h"
#include "lzma/input_record.h"
#include "lzma/messages.h"
#include "lzma/progress.h"
#include "lzma/run_loop.h"
#include "lzma/stream_watch.h"

#include <atomic>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace lzma {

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
  run_progress progress;  // main thread

  // Called on the coder's thread, for its own record.
  void watch(input_record &record) override {
    record.in.stream = new CCountingInStream(record.in.stream, &reads);
    record.out.stream = new CCountingOutStream(record.out.stream, &writes);
  }
};

// One input of the run: its record, its lines collected until its turn, and
// how its coding ended. Ending a job ends its record (its unfinished output
// removed), however the run ends. While a job is queued or being coded, its
// record and lines are its coder's alone; before and after, the main thread's.
struct job {
  job(const input_entry &entry, output_kind kind) : record(entry, kind) {
    record.messages = &lines;
  }
  ~job() { end_input(record); }
  job(const job &) = delete;
  job &operator=(const job &) = delete;

  input_record record;
  std::ostringstream lines;
  uint64_t cost = 0;               // main thread: codec memory while it is coded
  std::vector<std::string> names;  // main thread: its identity keys (admission.h)
  uint64_t started = 0;            // main thread: run_state::started once it was queued
  // Run lock, from the moment it is queued:
  outcome result = outcome::done;
  bool done = false;     // coded (or skipped) and waiting for its turn
  // Other inputs were under way beside it (started before it and not yet
  // published, or started while it was coded): a failure may be theirs.
  bool crowded = false;
  int raised = 0;        // a signal that its own write raised on its worker
};

// Adds one input's outcome to what the run met.
inline void add(run_summary &summary, outcome result) {
  summary.stopped = summary.stopped || result == outcome::stopped;
  summary.warned = summary.warned || result == outcome::warned;
  summary.write_failed = summary.write_failed || result == outcome::write_failed;
}

// Its record ended (an unfinished output removed) and its lines written.
inline void end_job(job &turn) {
  end_input(turn.record);
  say_for_run(turn.lines.str());
}

} // namespace lzma
