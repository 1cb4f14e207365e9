// The steps for an input given by name, before and after the codec runs.
#pragma once

#include "lzma/input.h"
#include "lzma/input_record.h"

#include <string>

namespace lzma {

// Why an input of this st_mode (of the name itself, a link not followed; 0 when
// it could not be examined) is skipped when it is not a link to follow: the
// message after "NAME: ". Null for a regular file.
const char *refusal_for(unsigned int mode);

// Decides whether the name may be processed and opens it. Returns false when
// the input is skipped; the message is written. Throws Exception when the
// input cannot be opened.
bool open_named_input(input_record &record);

// The name of the output of a named input: the name with the suffix, without
// its known extension when decompressing, /dev/null when testing.
std::string output_name_for(const std::string &name);

// Names the output of a named input and creates it under a temporary name in
// the input's directory, through its handle, with its removal armed (a test
// run writes to /dev/null, never removed). Throws Exception when it cannot be
// created, also when its name would lie in another directory (a suffix with a
// slash); nothing has been created then.
void open_named_output(input_record &record);

// After the codec, the part that concerns this input alone: gives the output
// the input's owner, group, bits and times, flushes it to disk and closes it
// (flush_named_output; left to the caller when record.flush_later).
// Returns write_failed when the output could not be flushed or closed (it was
// removed, "write error" written), done otherwise.
outcome complete_named_output(input_record &record);

// Flushes the completed output to disk and closes it. Returns write_failed
// when that failed (the output removed, "write error" written), done
// otherwise. May run on another thread than the rest of the input's life.
outcome flush_named_output(input_record &record);

// Once every earlier input is finished: renames the completed output to its
// final name (commit_named_output), flushes the directory when the input is
// to be replaced, then finish_named_output.
// Throws Exception when the output cannot take its final name; its temporary
// file is removed then.
outcome publish_named_output(input_record &record);

// The first half of publish_named_output: gives the completed output its
// final name. Returns true when the input is to be replaced by it (not -k, not
// a test run): its directory must then be flushed before finish_named_output,
// and one flush may serve several outputs renamed in one directory.
// Throws Exception as publish_named_output does.
bool commit_named_output(input_record &record);

// The second half: when `replacing`, removes the input if it is still the
// file that was read, provided the flush of its directory after the rename
// worked (`flushed`); then writes the verbose line. Returns write_failed when
// the flush failed (the output stays, the input too, "write error" written);
// warned when the input was kept because it changed or could not be removed
// (with the message).
outcome finish_named_output(input_record &record, bool replacing, bool flushed);

} // namespace lzma
