// Which inputs of a run that codes several at once may start now: within the
// coders, the codec memory bound and the descriptors the process may still
// open, and never beside an input that touches the same names or files.
// Made only for such a run: it reads the system's limits when it is made.
#pragma once

#include "lzma/run_job.h"
#include "lzma/worker_pool.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace lzma {

// The keys of the names and files an input to a named output touches when it
// is published: its own name and its output's name (add_identity_keys). Two
// inputs that share one (the same name twice; one's output the other's input;
// one file under two names) are coded one after the other, the later one
// only once the earlier one is through with its flush, as one coder without
// a flush batch would: the later one then meets what the earlier one left.
std::vector<std::string> name_keys(const input_entry &entry, const input_record &record);

class admission {
public:
  // For a run of `inputs` inputs on up to `coders` coders.
  admission(size_t inputs, unsigned coders);

  // The coders worth starting: fewer than asked when there are fewer inputs
  // or descriptors for them.
  unsigned coders() const { return coders_; }
  // Once the pool has started: the coders it got.
  void set_coders(unsigned coders) { coders_ = coders; }

  // How many inputs may be under way (started, not yet through with their
  // flush) at once: each holds descriptors until then.
  size_t most_open() const { return most_open_; }

  // Gives a new job its codec memory and its identity keys.
  void assess(const input_entry &entry, job &candidate) const;

  // Whether the job may start now beside those under way: none of them shares
  // a key with it, and the coders and memory (run_state, whose lock the caller
  // holds) allow it.
  bool admits(const job &candidate, const run_state &state) const;

  // Its keys are in use from its start until it is through with its flush.
  void take(const job &started);
  void release(const job &ended);

private:
  size_t most_open_;
  unsigned coders_;
  uint64_t bound_;         // on the codec memory of the coders at work
  uint64_t encoder_cost_;  // of one compressing coder
  std::multiset<std::string> names_in_use_;  // main thread
};

} // namespace lzma
