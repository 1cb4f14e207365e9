// The steps for an input given by name, before and after the codec runs.
#pragma once

#include "lzma/input.h"
#include "lzma/input_record.h"

namespace lzma {

// Decides whether the name may be processed and opens it. Returns false when
// the input is skipped; the message is written. Throws Exception when the
// input cannot be opened.
bool open_named_input(input_record &record);

// Names the output of a named input and creates it under a temporary name,
// with its removal armed (a test run writes to /dev/null, never removed).
// Throws Exception when it cannot be created; nothing has been created then.
void open_named_output(input_record &record);

// After the codec: gives the output the input's owner, group, bits and times,
// flushes it to disk, closes it, renames it to its final name and flushes the
// directory; then removes the input unless -k, if it is still the file that
// was read, and writes the verbose line. Returns write_failed when the output
// could not be flushed or closed (it was removed, the input kept, "write
// error" written) or its directory not flushed (the output stays, the input
// too); warned when the input was kept because it changed or could not be
// removed (with the message). Throws Exception when the output cannot take
// its final name; its temporary file is removed then.
outcome finish_named_output(input_record &record);

} // namespace lzma
