// The steps for an input given by name, before and after the codec runs.
#pragma once

#include "lzma/input.h"
#include "lzma/input_record.h"

namespace lzma {

// Decides whether the name may be processed and opens it. Returns false when
// the input is skipped; the message is written. Throws Exception when the
// input cannot be opened.
bool open_named_input(input_record &record);

// Creates the output file of a named input and arms its removal (a test run's
// /dev/null is never removed). Throws Exception when it cannot be created;
// nothing has been created then.
void open_named_output(input_record &record);

// After the codec: gives the output the input's owner, group, bits and times,
// flushes it to disk and closes it, then removes the input unless -k, and
// writes the verbose line. write_failed when the output could not be flushed
// or closed: it was removed, the input kept, and "write error" written.
outcome finish_named_output(input_record &record);

} // namespace lzma
