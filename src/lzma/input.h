// One input from start to end, whatever it is: standard input, a named file to
// standard output (-c), or a named file to a named output. The run loop calls
// open_input, refuses a terminal, runs the codec, then complete_input and, once
// every earlier input is finished, publish_input, and always end_input.
#pragma once

#include "lzma/input_record.h"

namespace lzma {

// How one input ended, for the run loop and the exit status.
enum class outcome {
  done,          // finished as asked
  warned,        // skipped or not completed as asked, with a message: status 2
  write_failed,  // its output could not be finished: status 1, the loop goes on
  stopped,       // a failure that ends the run: status 1
};

// Gives the record its input and output streams: standard input in filter
// mode, else the named input after its checks; standard output with -c or in
// filter mode, else a new output file whose removal on failure is armed.
// Returns false when the input is skipped (its message is written). Throws
// Exception when the input or the output cannot be opened.
bool open_input(input_record &record);

// After the codec, what concerns this input alone: a named output is given
// the input's metadata, flushed and closed (complete_named_output).
outcome complete_input(input_record &record);

// Once every earlier input is finished: a named output takes its final name
// and replaces the input unless -k (publish_named_output); a spooled output
// is copied to standard output; the verbose line of the input is written.
// Throws Exception when the output cannot take its final name or standard
// output fails.
outcome publish_input(input_record &record);

// Removes an output that was not finished and releases the streams, closing
// whatever is still open.
void end_input(input_record &record);

} // namespace lzma
