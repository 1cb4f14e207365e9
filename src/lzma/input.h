// One input's record from start to end, whatever it is: standard input, a
// named file to standard output (-c), or a named file to a named output. The
// record is made when the input's turn to start comes (input_record.h); its
// life between is process.h's; end_input always ends it.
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

// Removes an output that was not finished and releases the streams and the
// directory, closing whatever is still open.
void end_input(input_record &record);

} // namespace lzma
