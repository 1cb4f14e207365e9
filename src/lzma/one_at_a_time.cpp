// The run loop of one coder: inputs coded one after the other on the main
// thread. An output that replaces its input is flushed and takes its final
// name on the flusher's threads while the next inputs are coded
// (output_flusher.h), then waits, its input kept, for one flush of its
// directory shared with the outputs after it (flush_batch.h); only then is its
// input removed. The lines of the inputs wait with them, so that they keep the
// inputs' order; a skipped input waits for nothing else than that.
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
#include <deque>
#include <iostream>
#include <memory>

namespace lzma {
namespace {

class one_coder_run : public stream_watch {
public:
  explicit one_coder_run(bool batching)
      : batching_(batching), replacing_(batching ? one_coder_batch() : 1),
        flusher_(batching ? std::make_unique<output_flusher>() : nullptr) {
    // As many left to close as may wait in a batch: within the descriptors
    // that one_coder_batch leaves.
    const size_t most = one_coder_batch();
    if (flusher_)
      replacing_.close_inputs_with([this, most](int fd) { flusher_->close_later(fd, most); });
  }

  // One input, to its end or to its place among those waiting.
  void code(const input_entry &entry);

  // Everything waiting finished: flushed, renamed, the inputs removed.
  void finish() {
    while (!flushing_.empty())
      settle_oldest();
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
  // The oldest input whose output is being flushed, once that is over:
  // waiting, renamed, for its directory's flush, or ended. After a failure
  // that ended the run it only goes (its output removed), as if never started.
  void settle_oldest();
  // Those whose flush is over already, oldest first, and those that only
  // wait for their turn.
  void settle_over() {
    while (!flushing_.empty() && (!flushing_.front().flushed || flusher_->oldest_over()))
      settle_oldest();
  }
  // An input that did not join the batch: its lines after those before it.
  void end(job &ended, outcome result) {
    replacing_.finish(summary_);
    end_job(ended);
    add(summary_, result);
  }
  // Whether an input with these keys touches one under way or waiting.
  bool touches_earlier(const std::vector<std::string> &keys) const;

  const bool batching_;
  run_summary summary_;
  input_progress progress_;
  flush_batch replacing_;
  // Inputs in order, oldest first: those whose outputs are being flushed
  // by flusher_, and between them those that were skipped, whose lines wait
  // for their turn.
  struct in_line {
    std::unique_ptr<job> held;
    bool flushed;                    // its output is the flusher's
    outcome result = outcome::done;  // of one that was skipped
  };
  std::deque<in_line> flushing_;
  // Declared after flushing_, so that its threads are joined before those
  // end; only for a run whose outputs replace their inputs.
  const std::unique_ptr<output_flusher> flusher_;
};

bool one_coder_run::touches_earlier(const std::vector<std::string> &keys) const {
  for (const in_line &earlier : flushing_)
    for (const std::string &key : earlier.held->names)
      if (std::find(keys.begin(), keys.end(), key) != keys.end())
        return true;
  return replacing_.holds_any(keys);
}

void one_coder_run::settle_oldest() {
  in_line oldest = std::move(flushing_.front());
  flushing_.pop_front();
  std::unique_ptr<job> flushed = std::move(oldest.held);
  if (!oldest.flushed) {
    // A skipped input: its lines after those waiting before it.
    if (summary_.stopped)
      return;
    if (replacing_.size() == 0) {
      end_job(*flushed);
      add(summary_, oldest.result);
    } else {
      replacing_.wait_in_line(std::move(flushed), oldest.result);
      if (replacing_.due())
        replacing_.finish(summary_);
    }
    return;
  }
  bool waiting = false;
  const outcome result = flusher_->take_oldest(&waiting);
  if (summary_.stopped)
    return;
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
  auto current = std::make_unique<job>(entry, output_kind_for(false));
  if (!batching_) {
    current->record.messages = &std::cerr;
    end(*current, process(current->record, this));
    return;
  }
  // An input that touches what one before it touches meets it as it is left.
  current->names = name_keys(entry, current->record);
  if (touches_earlier(current->names))
    finish();
  settle_over();
  if (summary_.stopped)
    return;
  if (replacing_.due())
    replacing_.finish(summary_);
  current->record.named.flush_later = true;
  const outcome result = code_input(current->record, this);
  settle_over();
  if (summary_.stopped)
    return;
  // A skipped input did nothing that an input after it could meet: it
  // waits for nothing, and only its lines keep their place.
  if (result == outcome::warned) {
    flushing_.push_back({std::move(current), false, result});
    settle_over();
    return;
  }
  if (result != outcome::done) {
    finish();
    if (!summary_.stopped)
      end(*current, result);
    return;
  }
  while (!summary_.stopped && flusher_->under_way() == output_flusher::kAtOnce)
    settle_oldest();
  if (summary_.stopped)
    return;
  flusher_->start(current->record);
  flushing_.push_back({std::move(current), true});
}

} // namespace

run_summary run_one_at_a_time(const std::vector<input_entry> &inputs) {
  // Only outputs that replace their inputs wait for anything.
  one_coder_run run(output_kind_for(false) == output_kind::named && !settings.keep);
  for (const input_entry &entry : inputs) {
    run.code(entry);
    if (run.summary().stopped)
      break;
  }
  run.finish();
  return run.summary();
}

} // namespace lzma
