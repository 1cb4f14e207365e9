// The verbose line of a named input written to a named output.
#pragma once

#include "lzma/named_file.h"
#include "lzma/settings.h"

#include <cstdint>
#include <string>

namespace lzma {

// "<input>:\t " followed by the ratio text, " -- ", and either "replaced with
// <output>" or, when the input was kept, "encoded successfully" / "decoded
// successfully". A test run has no named output: its line is the one of an
// output to standard output (process.cpp), without a ratio.
std::string pretty_print_status(std::string input_name, std::string output_name,
                                std::string ratio, bool input_kept = settings.keep);

// The verbose line of a published named output, with its newline; empty when
// either end could not be examined when it was completed.
std::string named_output_line(const std::string &input_name, const named_output &output,
                              bool input_kept);

// The space saved relative to the uncompressed size, "%.1f%%" (negative when
// the compressed form is larger). An empty uncompressed side saves nothing:
// "0.0%".
std::string ratio_text(uint64_t compressed_size, uint64_t uncompressed_size);

} // namespace lzma
