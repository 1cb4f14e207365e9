// Everything the run loop holds for one input: its names, directory, its
// input and output streams, the output side of a named output, and where its
// messages go. Made when its turn to start comes, ended by end_input
// (input.h); nothing about one input lives anywhere else.
#pragma once

#include "codec/streams.h"
#include "lzma/container.h"
#include "lzma/directory.h"
#include "lzma/file_stream.h"
#include "lzma/named_file.h"
#include "lzma/walk.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <sys/stat.h>

namespace lzma {

// Where an input's output goes, decided once when its record is made
// (output_kind_for).
enum class output_kind {
  standard,  // standard output, written as it is coded (-c, filter mode)
  spool,     // standard output, collected in a spool (spool.h) while earlier
             // inputs coded at once are still being written there (-c with -T)
  named,     // a file beside the input, written under a temporary name until
             // it is published (named_output)
  discard,   // nowhere: a test run decodes a named input and keeps nothing
};

// The kind of output of an input of this run: standard output with -c and in
// filter mode (spooled when `spooled`: an input coded beside others before
// its turn), else nothing when testing, else a named one.
output_kind output_kind_for(bool spooled);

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
  file_stream<ISequentialInStream> in;
  file_stream<ISequentialOutStream> out;
  uint64_t size = 0;         // the input's length, or all ones when not known
  bool may_follow_link = true;  // not for a name found by walking a directory
  bool follow_link = false;  // the name is a symbolic link that is followed
  struct stat opened = {};   // a named input as it was when opened
  // The output side when `output` is named. Declared after `directory`, so
  // that a pending output still finds its directory open when the record
  // ends without end_input.
  named_output named;
  // A named output's verification when its end was left for later
  // (code_input with flush_later): settled before the output is flushed.
  pending_proof proof;
  std::ostream *messages = &std::cerr;  // where this input's lines go (messages.h)
};

// The input-bound route of messages (messages.h): writes text to the input's
// messages as it is.
void say(input_record &record, const std::string &text);

// Writes complaint(text) (messages.h) to the input's messages.
void complain(input_record &record, const std::string &text);

} // namespace lzma
