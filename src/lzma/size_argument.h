// Sizes and counts given on the command line: "65536", "64k", "64KiB", "8M",
// "1GiB"; "4".
#pragma once

#include <cstdint>
#include <string>

namespace lzma {

// Reads text as a whole decimal byte count, optionally followed by one suffix of
// binary multiples: k, K or KiB (1024), M or MiB (1024^2), G or GiB (1024^3).
// Returns false, leaving bytes alone, for anything else: an empty text, a sign,
// blanks, another suffix, or a count that does not fit 64 bits. The caller checks
// its own range.
bool parse_size(const std::string &text, uint64_t &bytes);

// Reads text as a whole decimal number of digits only (no sign, no blank, no
// suffix) from lowest to highest, both included, into number. Returns false,
// leaving number alone, for anything else.
bool parse_number(const std::string &text, uint64_t lowest, uint64_t highest, uint64_t &number);

} // namespace lzma
