// The project's own decoder of raw LZMA1 streams, for every lc 0-8, lp 0-4 and
// pb 0-4 (the system library takes only lc + lp up to 4).
//
// It is driven like the library's raw decoder: each call hands it the input and
// the room for output that are available now; it takes all the input it can use
// (holding back in itself at most a few bytes of an unfinished symbol), fills the
// output as far as it can and says whether the stream goes on, has ended or is
// damaged. At the end of a stream exactly the bytes of the stream are consumed.
//
// A stream of a stored size ends after exactly that many bytes, where an end
// marker may follow; without a size (all ones) it ends at its end marker.
// Everything else (an end marker before the size, more symbols after it, a
// distance before the start of the data or beyond the dictionary) is damage.
// How far beyond the dictionary field's size a distance may reach, and how
// the stream's first bytes are checked, follow liblzma, so that a stream that
// one decoder takes the other takes too.
#pragma once

#include "codec/decoder_engine.h"
#include "codec/lzma1_format.h"
#include "codec/range_decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace NCompress {
namespace NLZMA {

// An own engine for these properties (any lc 0-8, lp 0-4, pb 0-4), its literal
// coders allocated; the window follows in start, once the stored size is
// known. Null with *result E_OUTOFMEMORY when the tables cannot be had.
std::unique_ptr<DecoderEngine> make_own_engine(const lzma1_properties &properties, HRESULT *result);

// The memory an own engine for these properties takes at the most: the
// literal coders, the other tables and the whole window that the dictionary
// field allows (less when a stream's stored size is smaller).
uint64_t own_engine_memory(const lzma1_properties &properties);

class OwnEngine : public DecoderEngine {
public:
  explicit OwnEngine(const lzma1_properties &properties) : properties_(properties) {}

  // Allocates the literal coders. False when they cannot be had.
  bool allocate_tables();

  // Sets up a fresh stream with a window of the smaller of the dictionary and
  // the stored size. S_OK, or E_OUTOFMEMORY when the window cannot be had.
  HRESULT start(uint64_t size) override;

  engine_status decode(engine_buffers &buffers) override;

  // The window allocated by the last start, in bytes.
  size_t window_size() const { return window_size_; }

private:
  // More input than one symbol can take: the range decoder reads at most one
  // byte per bit and two more around an end marker at the stored size, and a
  // match with a far distance decodes 48 bits.
  static constexpr size_t kMaxSymbolInput = 64;
  // The room for input held back between calls, enough for any symbol.
  static constexpr size_t kHeldCapacity = 2 * kMaxSymbolInput;
  // The most bytes one symbol yields: the longest match.
  static constexpr size_t kMaxMatch = lzma1::kMatchLengthMax;
  // Bytes of the window beyond the distances a stream may use: the fast path
  // copies matches 8 bytes at a time and may write up to 7 bytes past a match,
  // which then land on bytes no distance reaches.
  static constexpr size_t kWindowSlack = 16;

  typedef lzma1::Probability Probability;
  typedef lzma1::RangeDecoder RangeDecoder;

  // What decoding the next symbol gave: a literal in literal_, a match in
  // rep_[0] and pending_length_, the proper end of the stream, too little
  // input (nothing changed), or damage.
  enum class Symbol { literal, match, end, short_input, damaged };

  template <bool Guarded> Symbol decode_symbol(RangeDecoder &rc, bool at_size);
  template <bool Guarded> Symbol decode_end_marker(RangeDecoder &rc, bool at_size);
  Symbol decode_next_symbol(engine_buffers &buffers, bool at_size);
  Symbol decode_fast(engine_buffers &buffers);
  template <bool Lc3Lp0Pb2> Symbol decode_fast_with(engine_buffers &buffers);
  bool start_range_decoder(engine_buffers &buffers);
  void copy_match(engine_buffers &buffers);
  engine_status finish(engine_status status);
  uint8_t byte_back(uint32_t distance) const;
  void put_byte(uint8_t byte, engine_buffers &buffers);

  using LengthModel = lzma1::length_probabilities;
  // Every adaptive probability apart from the literal coders.
  using Model = lzma1::probabilities;
  template <bool Guarded>
  unsigned decode_length(RangeDecoder &rc, LengthModel &model, unsigned pos_state);
  template <bool Guarded> uint32_t decode_distance(RangeDecoder &rc, unsigned length);
  static unsigned decode_length_fast(lzma1::FastRangeDecoder &rc, LengthModel &model,
                                     unsigned pos_state);
  uint32_t decode_distance_fast(lzma1::FastRangeDecoder &rc, unsigned length);

  lzma1_properties properties_;
  uint64_t stored_size_ = UINT64_MAX; // all ones: closed by its end marker

  Model model_;
  std::unique_ptr<Probability[]> literals_;
  size_t literal_count_ = 0;

  // A circular buffer of buffer_size_ bytes (the window and its slack), with
  // 8 more bytes behind it that the fast path's wide copies may read.
  std::unique_ptr<uint8_t[]> window_;
  size_t window_size_ = 0; // the distances a stream may use
  size_t buffer_size_ = 0; // window_size_ + kWindowSlack: where positions wrap
  size_t window_pos_ = 0;  // where the next byte goes
  size_t window_full_ = 0; // how many bytes a distance may reach back over
  uint64_t total_out_ = 0; // bytes of the stream decoded so far

  uint32_t range_ = 0;
  uint32_t code_ = 0;
  unsigned start_bytes_ = 0; // of the five that open the range decoder
  unsigned state_ = 0;       // 0-6 after a literal, 7-11 after a match or repeat
  uint32_t rep_[4] = {0, 0, 0, 0};
  unsigned pending_length_ = 0; // bytes of the current match still to copy
  uint8_t literal_ = 0;         // the literal just decoded

  // Input of an unfinished symbol, held back between calls.
  uint8_t held_[kHeldCapacity];
  size_t held_count_ = 0;
  lzma1::ProbabilityJournal journal_;

  engine_status status_ = engine_status::corrupt; // until started
};

} // namespace NLZMA
} // namespace NCompress
