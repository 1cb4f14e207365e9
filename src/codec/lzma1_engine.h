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
// marker may follow; without a size (kUnknownSize) it ends at its end marker.
// Everything else (an end marker before the size, more symbols after it, a
// distance before the start of the data or beyond the dictionary) is damage.
#pragma once

#include "codec/range_decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lzma1 {

constexpr uint64_t kUnknownSize = UINT64_MAX;

// The stream's coding parameters, as the properties byte and the dictionary
// field of a header give them.
struct StreamProperties {
  unsigned lc = 3; // 0 to 8: high bits of the previous byte that choose the literal coder
  unsigned lp = 0; // 0 to 4: low bits of the position that choose the literal coder
  unsigned pb = 2; // 0 to 4: low bits of the position that choose the other coders
  uint32_t dictionary_size = 1u << 23;
};

// The buffers of one call, advanced by what the call consumed and produced.
struct PushBuffers {
  const uint8_t *next_in = nullptr;
  size_t avail_in = 0;
  uint8_t *next_out = nullptr;
  size_t avail_out = 0;
};

enum class DecodeStatus {
  more,       // the stream goes on: give more input or more room
  stream_end, // the stream is complete; later calls change nothing
  data_error, // the stream is damaged; later calls change nothing
};

class Engine {
public:
  // Sets up a fresh stream. False when the window or the tables cannot be
  // allocated. Properties out of range are the caller's to refuse.
  bool init(const StreamProperties &properties, uint64_t stored_size);

  DecodeStatus decode(PushBuffers &buffers);

  // The window really allocated, in bytes (memory is bounded by the smaller of
  // the dictionary and the stored size).
  size_t window_size() const { return window_size_; }

private:
  // More input than one symbol can take: the range decoder reads at most one
  // byte per bit and two more around an end marker at the stored size, and a
  // match with a far distance decodes 48 bits.
  static constexpr size_t kMaxSymbolInput = 64;
  // The room for input held back between calls, enough for any symbol.
  static constexpr size_t kHeldCapacity = 2 * kMaxSymbolInput;

    // What decoding the next symbol gave: a literal in literal_, a match in
  // rep_[0] and pending_length_, the proper end of the stream, too little
  // input (nothing changed), or damage.
  enum class Symbol { literal, match, end, short_input, damaged };

  template <bool Guarded> Symbol decode_symbol(RangeDecoder &rc, bool at_size);
  template <bool Guarded> Symbol decode_end_marker(RangeDecoder &rc, bool at_size);
  Symbol decode_next_symbol(PushBuffers &buffers, bool at_size);
  bool start_range_decoder(PushBuffers &buffers);
  void copy_match(PushBuffers &buffers);
  DecodeStatus finish(DecodeStatus status);
  uint8_t byte_back(uint32_t distance) const;
  void put_byte(uint8_t byte, PushBuffers &buffers);

  struct LengthModel {
    Probability choice;
    Probability choice2;
    Probability low[16][8];
    Probability mid[16][8];
    Probability high[256];
  };
  // Every adaptive probability apart from the literal coders.
  struct Model {
    Probability is_match[12][16];
    Probability is_rep[12];
    Probability is_rep_g0[12];
    Probability is_rep_g1[12];
    Probability is_rep_g2[12];
    Probability is_rep0_long[12][16];
    Probability distance_slot[4][64];
    Probability distance_special[10][32];
    Probability align[16];
    LengthModel match_length;
    LengthModel rep_length;
  };
  template <bool Guarded>
  unsigned decode_length(RangeDecoder &rc, LengthModel &model, unsigned pos_state);
  template <bool Guarded> uint32_t decode_distance(RangeDecoder &rc, unsigned length);

  StreamProperties properties_;
  uint64_t stored_size_ = kUnknownSize;
  uint32_t dictionary_limit_ = 0; // distances must stay below this

  Model model_;
  std::unique_ptr<Probability[]> literals_;
  size_t literal_count_ = 0;

  std::unique_ptr<uint8_t[]> window_;
  size_t window_size_ = 0;
  size_t window_pos_ = 0;   // where the next byte goes
  size_t window_full_ = 0;  // how many bytes of the window hold data
  uint64_t total_out_ = 0;  // bytes of the stream decoded so far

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
  ProbabilityJournal journal_;

  DecodeStatus status_ = DecodeStatus::data_error;
};

} // namespace lzma1
