// The work on one input between the making of its record and end_input, with
// every failure reported through the record's messages.
#pragma once

#include "lzma/input.h"
#include "lzma/input_record.h"
#include "lzma/stream_watch.h"

namespace lzma {

// Opens the input, refuses a terminal, codes it with its streams passed
// through `watch` (when given: the progress line of this one input, or the
// totals of a run) and completes its output (complete_input). Returns
// stopped after reporting a failure of any kind.
outcome code_input(input_record &record, stream_watch *watch = nullptr);

// publish_input, returning stopped after reporting a failure.
outcome publish_reported(input_record &record);

// code_input, then publish_reported when that succeeded: one input of a run
// that codes one input at a time.
outcome process(input_record &record, stream_watch *watch = nullptr);

} // namespace lzma
