// The project's own LZMA1 encoder: the input cut into blocks at fixed offsets,
// each block parsed on its own over a priming of the window before it (on
// worker threads when there are several), and every block's items range-coded
// in order by one coder, whose model, state and reps run on across blocks.
//
// The blocks, their priming and the parse depend on the settings alone, and
// one thread does the same work in the same order as many: the stream is the
// same bytes for every number of threads.
#pragma once

#include "codec/com.h"
#include "codec/encoder_items.h"
#include "codec/lzma1_model.h"
#include "codec/match_finder.h"
#include "codec/streams.h"

#include <cstdint>
#include <vector>

namespace lzma1 {

struct encoder_settings {
  model_settings model;
  // The farthest distance a match may have: the window the stream is coded
  // with (at least 4096 bytes, the smallest a header may name).
  uint32_t window = 1u << 22;
  match_finder_kind finder = match_finder_kind::bt4;
  bool fast = false;    // fast mode (greedy or lazy) rather than normal (optimal)
  uint32_t nice = 32;   // 2..273
  uint32_t depth = 0;   // 0: the finder's default
  bool end_marker = false;
  // The bytes the input will have, when known (kUnknownInputSize: not).
  // With one thread a known size lets the input be held as a sliding window
  // rather than a block at a time; should the input turn out to be of
  // another size, the stream still restores it, though it may then differ
  // from the one several threads write.
  uint64_t input_size = UINT64_MAX;
};

constexpr uint64_t kUnknownInputSize = UINT64_MAX;

// Blocks are this size at least: below it the priming of each block (one
// window) costs more than the threads win.
constexpr uint64_t kSmallestBlock = uint64_t{16} << 20;

// The size of the blocks the input is cut into for these settings: four
// windows (rounded up to 16 bytes), and at least kSmallestBlock.
uint64_t block_size(const encoder_settings &settings);

// How many bytes before a block are parsed to prime it: the window rounded up
// to 16 bytes, or all the input before the block when there is less. The
// priming starts at a multiple of 16 (a block begins at one but for the one
// after an input that outgrew its size), so that positions within it keep
// their lowest four bits, which pb and lp look at.
uint64_t priming_size(const encoder_settings &settings, uint64_t block_begin);

// Test hook: blocks of `size` bytes (0: the settings' own) in place of
// block_size, so that a test can span many blocks with little input. Not
// an option of the program.
void set_block_size_for_tests(uint64_t size);

// The parsers' settings (lzma1_parse.h) for these.
struct parse_settings;
parse_settings parse_settings_of(const encoder_settings &settings);

// The memory an encoder of these settings takes with `threads` parsing
// threads (1: the calling thread alone, which codes the items as they are
// decided): the model, and for each block being parsed or coded its bytes and
// priming, a parser's tables, and with several threads its items at the most
// (one per byte). One thread with a known input size holds the window and
// a little read-ahead rather than a block.
uint64_t encoder_memory(const encoder_settings &settings, uint32_t threads);

// The most input an encoder of these settings reads beyond what it has
// written out the stream of, when it writes to a stream that keeps what it
// read until then (the verifier does).
uint64_t encoder_read_ahead(const encoder_settings &settings, uint32_t threads);

// Compresses everything `in` delivers (until a Read gives 0 bytes) into one
// raw LZMA1 stream written to `out`, block by block: a block's output is
// written out as it is coded. `threads` parsing threads (1: all on the
// calling thread). S_OK; E_OUTOFMEMORY when the tables or buffers cannot be
// had; the stream's own code when a Read or Write fails; E_FAIL should a parse
// not cover its block (a fault of the encoder).
HRESULT encode_stream(const encoder_settings &settings, uint32_t threads,
                      ISequentialInStream *in, ISequentialOutStream *out);

} // namespace lzma1
