// The run loop over the inputs of a run, one at a time or several at once on
// worker threads. Coded at once, the inputs still show what one at a time
// shows: the same outputs, each input's lines whole and in the order of the
// inputs, the same exit status, and after a failure that ends the run the
// same files (later inputs already under way are abandoned: their temporary
// outputs removed, their inputs untouched). Publishing an output (its rename,
// the removal of its input, its data on standard output with -c) happens on
// the main thread in the order of the inputs, once every earlier one ended.
#pragma once

#include "lzma/walk.h"

#include <vector>

namespace lzma {

// What a run loop met, for the exit status.
struct run_summary {
  bool stopped = false;       // a failure ended the run
  bool warned = false;        // an input was skipped or not completed as asked
  bool write_failed = false;  // an output could not be finished
};

// How many inputs the settings let a run of named inputs code at once: for
// compression, what the memory of one encoder allows of -T; otherwise -T
// itself (each input to decompress is admitted by its own decoder's memory).
unsigned coders_for_run();

// One input after the other, on the calling thread.
run_summary run_one_at_a_time(const std::vector<input_entry> &inputs);

// Up to `coders` inputs at once, the codec memory of those at work kept within
// memory_bound() (one always runs). With -c each input is coded into a spool
// (spool.h) and copied to standard output when its turn comes.
run_summary run_at_once(const std::vector<input_entry> &inputs, unsigned coders);

} // namespace lzma
