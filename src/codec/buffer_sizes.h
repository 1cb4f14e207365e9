// Sizes of the buffers between the streams and the library, chosen by measuring
// the benchmark (bench/README.md): 64 KiB each. Larger buffers bought no speed
// that could be measured (the codec does 1 to 30 MB/s, so a system call per
// 64 KiB costs well under 0.1%), but they count in full in the peak memory,
// which must stay within the codec's own memory plus 4 MiB: with 1 MiB buffers a
// -9 decompression took 1.2 MiB more than that, with 64 KiB it stays 0.7 MiB
// below. Small buffers also stay within the heap, which helps runs over many
// small files.
#pragma once

#include <cstdint>

constexpr uint32_t kCoderInBufferSize = 1u << 16;
constexpr uint32_t kCoderOutBufferSize = 1u << 16;
