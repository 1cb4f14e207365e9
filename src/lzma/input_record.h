// Everything the run loop holds for one input: its names, directory,
// descriptors and streams, the output file it may still have to remove, and
// where its messages go. Made when its turn to start comes, ended by end_input
// (input.h); nothing about one input lives anywhere else.
#pragma once

#include "codec/streams.h"
#include "lzma/directory.h"
#include "lzma/interrupt.h"
#include "lzma/walk.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <sys/stat.h>

namespace lzma {

// Where an input's output goes, decided once when its record is made.
enum class output_kind {
  standard,  // standard output, written as it is coded (-c, filter mode)
  spool,     // standard output, collected in a spool (spool.h) while earlier
             // inputs coded at once are still being written there (-c with -T)
  named,     // a file beside the input (/dev/null when testing), written
             // under a temporary name until it is published
};

struct input_record {
  // The record of an entry of the run. A named input's directory is opened
  // here, once (open_entry_directory), on the main thread.
  input_record(const input_entry &entry, output_kind kind);

  std::string name;          // as given; "-" for standard input
  output_kind output;
  // The directory that holds the input and its named output: everything done
  // to either happens relative to it. Null for standard input, and when it
  // could not be opened (the input is then skipped as one that is missing,
  // or fails when descriptors ran out: directory_error says which).
  directory_ref directory;
  int directory_error = 0;   // errno when `directory` could not be opened
  std::string base;          // the input's name in `directory`
  std::string output_name;   // the named output, as shown; empty for standard output
  std::string output_base;   // its name in `directory`
  CMyComPtr<ISequentialInStream> in;
  CMyComPtr<ISequentialOutStream> out;
  uint64_t size = 0;         // the input's length, or all ones when not known
  int in_fd = -1;            // belongs to `in`
  int out_fd = -1;           // belongs to `out`
  bool may_follow_link = true;  // not for a name found by walking a directory
  bool follow_link = false;  // the name is a symbolic link that is followed
  struct stat opened = {};   // a named input as it was when opened
  std::string temporary_name;  // the named output's name in `directory` while written
  int removal = kNoRemoval;  // the output's slot while a failure must remove it
  // The completed named output is flushed and closed by the run loop
  // (flush_named_output), not at once by complete_named_output.
  bool flush_later = false;
  // The input and the output as they were when the output was completed, for
  // the verbose line written when it is published; *_known when stat worked.
  struct stat input_at_end = {};
  struct stat output_at_end = {};
  bool input_at_end_known = false;
  bool output_at_end_known = false;
  std::ostream *messages = &std::cerr;  // where this input's lines go
};

// Writes text to the input's messages as it is.
void say(input_record &record, const std::string &text);

// Writes the invocation name, ": ", text and a newline to the input's messages.
void complain(input_record &record, const std::string &text);

} // namespace lzma
