// Everything the run loop holds for one input: its names, descriptors and
// streams, the output file it may still have to remove, and where its
// messages go. Made by open_input, ended by end_input (input.h); nothing about
// one input lives anywhere else.
#pragma once

#include "codec/streams.h"
#include "lzma/interrupt.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace lzma {

struct input_record {
  explicit input_record(std::string input_name) : name(std::move(input_name)) {}

  std::string name;          // as given; "-" for standard input
  std::string output_name;   // the named output; empty when it is standard output
  CMyComPtr<ISequentialInStream> in;
  CMyComPtr<ISequentialOutStream> out;
  uint64_t size = 0;         // the input's length, or all ones when not known
  int in_fd = -1;            // belongs to `in`
  int out_fd = -1;           // belongs to `out`
  bool may_follow_link = true;  // not for a name found by walking a directory
  bool follow_link = false;  // the name is a symbolic link that is followed
  struct stat opened = {};   // a named input as it was when opened
  int dir_fd = -1;           // the named output's directory
  std::string temporary_name;  // the named output's name in it while written
  int removal = kNoRemoval;  // the output's slot while a failure must remove it
  std::ostream *messages = &std::cerr;  // where this input's lines go
};

// Writes text to the input's messages as it is.
void say(input_record &record, const std::string &text);

// Writes the invocation name, ": ", text and a newline to the input's messages.
void complain(input_record &record, const std::string &text);

} // namespace lzma
