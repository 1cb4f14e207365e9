// How many inputs may be coded at once: the threads asked for, lowered so that
// the codec memory of the coders at work stays within a bound.
#pragma once

#include <cstdint>
#include <string>

namespace lzma {

// The threads -T asks for: the setting, or for 0 the processors this process
// may use (usable_processors: its affinity mask and its control group's
// quota); at least 1.
unsigned requested_threads();

// The bound on the codec memory of all coders at work at once: --memory, or
// half of the physical memory when it was not given; lowered to three
// quarters of what the process's limits still allow it (memory_headroom:
// RLIMIT_AS, RLIMIT_DATA, the control group's memory.max).
uint64_t memory_bound();

// The descriptors one input may hold from its start until it is published:
// its input, its output or spool, the output's directory, and one more for
// the input's own directory.
constexpr unsigned kDescriptorsPerInput = 4;

// How many inputs may be open at once (started and not yet published) with
// the descriptors the process may still open, a few kept spare; at least 1.
unsigned inputs_open_at_once();

// min(threads, floor(bound / per_coder)), but at least 1: one coder always runs,
// however large it is.
unsigned coders_at_once(unsigned threads_asked, uint64_t bound, uint64_t per_coder);

// The threads the encoder of an input may parse on (at least 1): the spare
// threads of -T when one input is all the run codes (see
// threads_for_one_input). Read by set_encoder_properties.
extern unsigned encoder_threads;

// The threads -T gives one input's encoder when it is the only input of a
// compressing run: requested_threads(), lowered until compression_memory()
// with that many fits memory_bound(); at least 1.
unsigned threads_for_one_input();

// The codec memory of one encoder for the current level and -A, -D, -F, with
// the whole window of the preset (the most that one input can need).
// UINT64_MAX when the library would refuse the settings.
uint64_t encoder_memory();

// The codec memory of one input being compressed: encoder_memory(), and when
// the run verifies, the decoder beside it with the same window and what the
// verifier keeps (codec/stream_verifier.h).
uint64_t compression_memory();

// How many inputs a compressing run may code at once with the current settings.
// The process's limits (memory_bound) are read only when -T asks for more than
// one coder.
unsigned compression_coders();

// Whether one more coder needing `cost` may start while `running` coders with
// `used` bytes of codec memory are at work: the first always may; the others
// only within `coders` and with all of them within `bound`.
bool coder_admitted(unsigned running, uint64_t used, uint64_t cost, unsigned coders,
                    uint64_t bound);

// The codec memory the decoder of the named file needs, from its first
// header: 0 for what will be skipped without coding (a directory, a missing
// name, a link that will not be followed), UINT64_MAX when it cannot be known
// beforehand (a FIFO or a device: it is then coded alone). `follow_link` says
// whether a symbolic link under the name is followed.
uint64_t decoder_memory(const std::string &name, bool follow_link);

// decoder_memory for the name `base` in the directory open as dir_fd.
uint64_t decoder_memory(int dir_fd, const std::string &base, bool follow_link);

} // namespace lzma
