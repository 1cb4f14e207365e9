// Every line on standard error takes one of two routes. A line about one
// input goes to that input's messages, by say and complain with its record
// (input_record.h): standard error itself when inputs are coded one at a
// time, or the input's own lines, written out here in input order, when
// several are coded at once. A line about the run (the command line, the
// operands, a listing, standard output) goes to standard error straight away,
// by the functions below. Either way each text is built whole and handed on
// in one piece, so that lines of processes sharing standard error never tear;
// nothing else writes there.
#pragma once

#include <string>

namespace lzma {

// The invocation name, ": ", text and a newline: a complaint on either route.
std::string complaint(const std::string &text);

// Writes text to standard error as it is. A failure is remembered for the
// exit status (main.cpp's close of standard error).
void say_for_run(const std::string &text);

// Writes complaint(text) to standard error.
void complain_for_run(const std::string &text);

// Writes text to standard error and ignores a failure: for the progress
// line, a courtesy that must never change the outcome of a run.
void say_unchecked(const std::string &text);

// The two lines that refuse compressed data on a terminal without -f, with
// the invocation name: data written to one (`writing`, when compressing) or
// read from one.
std::string terminal_refusal(bool writing);

} // namespace lzma
