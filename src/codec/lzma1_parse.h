// The parsers of the own encoder: they cut a block of the input into
// literals, repeats and matches (coded_item), which one range coder then codes
// in order. A block is parsed on its own, over the window before it, so that
// blocks can be parsed on several threads and still give one stream.
#pragma once

#include "codec/encoder_items.h"
#include "codec/lzma1_model.h"
#include "codec/match_finder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzma1 {

enum class parse_mode {
  // The longest match, with two positions of look-ahead: fast, no prices.
  fast,
  // Price-based optimal parsing over a look-ahead of positions.
  normal
};

struct parse_settings {
  // lc, lp, pb of the stream: the parser's prices follow the coder's model.
  model_settings model;
  // The farthest distance a match may have (the stream's dictionary).
  uint32_t dictionary = 1u << 23;
  match_finder_kind finder = match_finder_kind::bt4;
  parse_mode mode = parse_mode::normal;
  // A match this long is taken without looking further (2..273).
  uint32_t nice_length = 64;
  // Candidates a search examines at most; 0: the finder's default.
  uint32_t depth = 0;
};

// Parses the bytes at absolute positions [begin, end) and appends to `out`
// items that cover exactly end - begin bytes. `data + p` is the byte at
// absolute position p; data[prime_begin, data_end) is readable, with
// prime_begin <= begin <= end <= data_end, and so is data[begin - 1] when
// begin > 0 (the coder reads it too). The bytes [prime_begin, begin) only
// teach the match finder the window before the block; bytes from end on only
// let the finder compare further. The parse starts from the initial model,
// state and repeats, whatever the coder will hold there, so its items depend
// only on the bytes and the settings. Throws std::bad_alloc.
void parse_block(const parse_settings &settings, const uint8_t *data, uint64_t begin, uint64_t end,
                 uint64_t prime_begin, uint64_t data_end, std::vector<coded_item> &out);

// Where a parse hands its items, in order, a few thousand at a time: a coder
// that codes them at once keeps no block's worth of items.
//
// A handover covers kParseHandoverBytes of input at the most (and one item
// more). Until its next handover a parse reads no byte farther than
// kParseLookAhead past the end of what it handed over, and none before the
// window behind it: a caller that keeps that much input in memory after each
// handover may hold the input as a sliding window rather than the block.
constexpr uint32_t kParseHandoverBytes = uint32_t{1} << 13;
constexpr uint32_t kParseLookAhead = kParseHandoverBytes + (uint32_t{1} << 14);
class item_sink {
public:
  virtual ~item_sink() = default;
  virtual void take(const coded_item *items, size_t count) = 0;
};

// The same parse, its items handed to `sink` as they are decided.
void parse_block(const parse_settings &settings, const uint8_t *data, uint64_t begin, uint64_t end,
                 uint64_t prime_begin, uint64_t data_end, item_sink &sink);

// The bytes parse_block holds for these settings, besides its output.
uint64_t parse_memory_usage(const parse_settings &settings);

}  // namespace lzma1
