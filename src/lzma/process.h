// The work on one input between the making of its record and end_input, with
// every failure reported through the record's messages.
#pragma once

#include "lzma/input.h"
#include "lzma/input_record.h"

namespace lzma {

// Wraps the streams of an opened input before it is coded (for progress).
using stream_watch = void (*)(input_record &record);

// Opens the input, refuses a terminal, codes it with its streams passed
// through `watch` (by default the progress line of this one input) and
// completes its output (complete_input). Returns stopped after reporting a
// failure of any kind.
outcome code_input(input_record &record, stream_watch watch = nullptr);

// publish_input, returning stopped after reporting a failure.
outcome publish_reported(input_record &record);

// code_input, then publish_reported when that succeeded: one input of a run
// that codes one input at a time.
outcome process(input_record &record);

} // namespace lzma
