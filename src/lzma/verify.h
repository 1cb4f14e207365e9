// Proof before removal: when the compressed stream of an input is decoded as
// it is written and compared with the input, and what a failed comparison
// says.
#pragma once

#include "lzma/input_record.h"

#include <string>

namespace lzma {

// Whether this run verifies what it compresses: always with --verify, never
// with --no-verify, and otherwise when the inputs are removed afterwards
// (compressing named files to named outputs without -k).
bool verifying();

// The message of an input whose stream failed the comparison: "NAME:
// verification failed", or without a name for standard input.
std::string verification_failure(const input_record &record);

} // namespace lzma
