// What makes a raw LZMA1 stream damaged, apart from running out of input: the
// own decoder's careful path and its fast path both decide by these, so that
// they cannot come to take different streams. Each is a comparison the
// compiler folds into the branch that uses it, which costs the fast path
// nothing.
#pragma once

#include "codec/lzma1_format.h"

#include <cstddef>
#include <cstdint>

namespace lzma1 {

// A match or a repeat copies from distance + 1 bytes back: sound only when
// those bytes are in the window, that is among the `reachable` last bytes
// decoded (all bytes so far, at most the window's size).
constexpr bool distance_reaches(uint32_t distance, size_t reachable) {
  return distance < reachable;
}

// A repeat needs something to repeat: one before the first byte is damage as
// soon as its first bit shows, whatever distance it would take.
constexpr bool repeat_allowed(size_t reachable) { return reachable > 0; }

// Where an end marker may stand: anywhere in a stream without a stored size;
// in a stream with one, only right at it (before it, it cuts the data short).
constexpr bool end_marker_allowed(bool sized, bool at_size) { return !sized || at_size; }

// After its end marker, or once the stored size is reached, the encoder has
// flushed its range coder, which leaves the code register at zero; a stream
// whose code is not zero there goes on or is damaged.
constexpr bool range_coder_flushed(uint32_t code) { return code == 0; }

} // namespace lzma1
