// The life of one input between the making of its record and end_input, read
// top to bottom in process.cpp: open the input, name and open the output (by
// the output's kind), refuse a terminal, code, complete the output; later, in
// input order, publish it, remove the input, report. Each step is a call to
// the helper that answers it (file_access, named_file, naming, output_file,
// spool, status); none of them calls another. Every failure is reported
// through the record's messages.
#pragma once

#include "lzma/input.h"
#include "lzma/input_record.h"
#include "lzma/stream_watch.h"

namespace lzma {

// Opens the input, refuses a terminal, codes it with its streams passed
// through `watch` (when given: the progress line of this one input, or the
// totals of a run) and completes a named output (complete_named_output: its
// metadata given, flushed and closed, removed when that failed).
// Returns stopped after reporting a failure of any kind.
outcome code_input(input_record &record, stream_watch *watch = nullptr);

// The named output of code_input, completed but left unflushed because
// record.named.flush_later: flushes it to disk and closes it. Returns
// write_failed when that failed (the output removed, "write error" written),
// done otherwise. May run on another thread than the rest of the input's life.
outcome flush_named_output(input_record &record);

// Once every earlier input is finished: publishes the output (a named one
// takes its final name and replaces the input unless -k; a spooled one is
// copied to standard output) and writes the verbose line. Returns stopped
// after reporting a failure. Given `waiting`, a named output that replaces
// its input only takes its final name, and *waiting says so: the caller then
// flushes its directory (one flush may serve several such outputs) and calls
// finish_reported.
outcome publish_reported(input_record &record, bool *waiting = nullptr);

// The rest of publishing an output that was waiting for its directory's
// flush (`flushed` when that worked): the input removed, the verbose line
// written. Returns stopped after reporting a failure.
outcome finish_reported(input_record &record, bool flushed);

// code_input, then publish_reported when that succeeded: one input of a run
// that codes one input at a time.
outcome process(input_record &record, stream_watch *watch = nullptr);

} // namespace lzma
