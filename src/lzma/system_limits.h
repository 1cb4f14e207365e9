// What the system lets this process use, read when a run decides how many
// coders it starts: processors, descriptors and memory, from the process's
// own limits and from its control group (cgroup v2).
#pragma once

#include <cstdint>

namespace lzma {

// The processors this process may run on: its CPU affinity mask, lowered to
// the control group's cpu.max quota (quota / period, rounded up) of its own
// group or any group above it; at least 1.
unsigned usable_processors();

// Descriptors this process may still open: the soft RLIMIT_NOFILE less those
// open now. UINT64_MAX when there is no limit.
uint64_t free_descriptors();

// Memory the process may still get before a limit refuses it: the least of
// RLIMIT_AS less the address space mapped now, RLIMIT_DATA less the data
// mapped now, and the memory.max of its control group (or of a group above
// it) less the memory that group holds besides the file cache. UINT64_MAX
// when nothing binds.
uint64_t memory_headroom();

} // namespace lzma
