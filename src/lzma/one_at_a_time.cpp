// The run loop of one coder: inputs coded one after the other on the main
// thread. An output that replaces its input is flushed and takes its final
// name on the flusher's thread while the next input is coded
// (output_flusher.h), then waits, its input kept, for one flush of its
// directory shared with the outputs after it (flush_batch.h); only then is its
// input removed.
// The lines of the inputs wait with them, so that they keep the inputs' order.
#include "lzma/run_loop.h"

#include "lzma/admission.h"
#include "lzma/flush_batch.h"
#include "lzma/input.h"
#include "lzma/output_flusher.h"
#include "lzma/process.h"
#include "lzma/progress.h"
#include "lzma/run_job.h"
#include "lzma/settings.h"

#include <algorithm>
#include <iostream>
#include <memory>

namespace lzma {
namespace {

class one_coder_run : public stream_watch {
public:
  explicit one_coder_run(bool batching)
      : batching_(batching), replacing_(batching ? one_coder_batch() : 1),
        flusher_(batching ? std::make_unique<output_flusher>() : nullptr) {}

  // One input, to its end or to its place among those waiting.
  void code(const input_entry &entry);

  // Everything waiting finished: flushed, renamed, the inputs removed.
  void finish() {
    settle();
    replacing_.finish(summary_);
  }

  const run_summary &summary() const { return summary_; }

  // As the input's watch: before a large input is coded, the ones before it
  // are finished, so that they do not wait for it; then the progress line.
  void watch(input_record &record) override {
    if (record.size > kLargeInput)
      finish();
    progress_.watch(record);
  }
  void unwatch() override { progress_.unwatch(); }

private:
  // The input whose output is being flushed, once that is over: waiting,
  // renamed, for its directory's flush, or ended.
  void settle();
  // An input that did not join the batch: its lines after those before it.
  void end(job &ended, outcome result) {
    replacing_.finish(summary_);
    end_job(ended);
    add(summary_, result);
  }

  const bool batching_;
  run_summary summary_;
  input_progress progress_;
  flush_batch replacing_;
  std::unique_ptr<job> flushing_;  // its output being flushed by flusher_
  // Declared after flushing_, so that its thread is joined before that ends;
  // only for a run whose outputs replace their inputs.
  const std::unique_ptr<output_flusher> flusher_;
};

bool share_any(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  return std::any_of(a.begin(), a.end(),
                     [&](const std::string &key) { return std::count(b.begin(), b.end(), key); });
}

void one_coder_run::settle() {
  if (!flushing_)
    return;
  std::unique_ptr<job> flushed = std::move(flushing_);
  bool waiting = false;
  const outcome result = flusher_->wait(&waiting);
  if (waiting) {
    replacing_.wait_for_flush(std::move(flushed));
    if (replacing_.due())
      replacing_.finish(summary_);
  } else {
    end(*flushed, result);
  }
}

void one_coder_run::code(const input_entry &entry) {
  if (entry.walk_error != 0) {
    finish();
    report_walk_error(entry);
    add(summary_, outcome::warned);
    return;
  }
  auto current = std::make_unique<job>(entry, stdoutput ? output_kind::standard : output_kind::named);
  if (!batching_) {
    current->record.messages = &std::cerr;
    outcome result = code_input(current->record, this);
    if (result == outcome::done)
      result = publish_reported(current->record);
    end(*current, result);
    return;
  }
  // An input that touches what one before it touches meets it as it is left.
  current->names = name_keys(entry, current->record);
  if ((flushing_ && share_any(flushing_->names, current->names)) ||
      replacing_.holds_any(current->names))
    finish();
  current->record.flush_later = true;
  const outcome result = code_input(current->record, this);
  settle();
  if (summary_.stopped)
    return;
  if (result == outcome::done && current->record.output == output_kind::named) {
    flusher_->start(current->record);
    flushing_ = std::move(current);
    return;
  }
  end(*current, result);
}

} // namespace

run_summary run_one_at_a_time(const std::vector<input_entry> &inputs) {
  // Only outputs that replace their inputs wait for anything.
  one_coder_run run(!stdoutput && !keep && program_mode != MODE_TEST);
  for (const input_entry &entry : inputs) {
    run.code(entry);
    if (run.summary().stopped)
      break;
  }
  run.finish();
  return run.summary();
}

} // namespace lzma
