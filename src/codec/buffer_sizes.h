// Sizes of the buffers between the streams and the library, chosen by measuring
// the benchmark: large enough that system calls cost nothing next to the codec,
// small enough to stay out of the way of its tables in the cache.
#pragma once

#include <cstdint>

constexpr uint32_t kCoderInBufferSize = 1u << 20;
constexpr uint32_t kCoderOutBufferSize = 1u << 20;
