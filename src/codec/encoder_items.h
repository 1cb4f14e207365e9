// What a parse of the input decides, one item per step, before any of it is
// range-coded. Parsers (fast or optimal, on one segment each) append items; one
// coder codes all of them in order against its own model.
#pragma once

#include "codec/lzma1_format.h"

#include <cstdint>

namespace lzma1 {

// One decision of a parse.
//  length 1, distance 0: a literal (the next input byte).
//  length 1, distance d > 0: a short repeat (one byte at rep0) when d equals
//    the coder's rep0; otherwise the coder codes the byte as a literal, since a
//    parser's reps may differ from the coder's at the start of a segment.
//  length 2..273, distance d >= 1 (bytes back): coded as rep i when d equals
//    the coder's rep i, otherwise as a match of that distance.
struct coded_item {
  uint32_t length;
  uint32_t distance;
};

}  // namespace lzma1
