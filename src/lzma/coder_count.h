// How many inputs may be coded at once: the threads asked for, lowered so that
// the codec memory of the coders at work stays within a bound.
#pragma once

#include <cstdint>

namespace lzma {

// The threads -T asks for: the setting, or the number of online cores for 0;
// at least 1.
unsigned requested_threads();

// The bound on the codec memory of all coders at work at once: --memory, or
// half of the physical memory when it was not given.
uint64_t memory_bound();

// min(threads, floor(bound / per_coder)), but at least 1: one coder always runs,
// however large it is.
unsigned coders_at_once(unsigned threads, uint64_t bound, uint64_t per_coder);

// The codec memory of one encoder for the current level and -A, -D, -F, with
// the whole window of the preset (the most that one input can need).
// UINT64_MAX when the library would refuse the settings.
uint64_t encoder_memory();

// How many inputs a compressing run may code at once with the current settings.
unsigned compression_coders();

} // namespace lzma
