// The encoder's side of the LZMA1 probability model: the adaptive
// probabilities, the 12-state machine, the four repeat distances, and one
// function that codes an item against them.
//
// The bits go to a "bit sink": the range encoder writes them, and a model that
// a parser keeps for its prices only adapts the probabilities. Both take the
// same path through code_item, so the parser's model learns exactly what the
// coder's would from the same items.
//
// A sink offers:
//   void bit(Probability &p, unsigned bit);          // adapts p, codes bit
//   void direct_bits(uint32_t value, unsigned count); // count even-odds bits
#pragma once

#include "codec/encoder_items.h"
#include "codec/lzma1_format.h"
#include "codec/range_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace lzma1 {

// The slot of a coded distance (distance - 1): its two top bits and its width.
inline unsigned distance_slot(uint32_t code) {
  if (code < 4)
    return code;
  unsigned top = 31 - static_cast<unsigned>(__builtin_clz(code));
  return 2 * top + ((code >> (top - 1)) & 1);
}

// The literal, position and properties settings of one stream.
struct model_settings {
  unsigned lc = 3;
  unsigned lp = 0;
  unsigned pb = 2;
};

// The whole adaptive state of one coder: probabilities, state, repeats. Reps
// are distances in bytes back (1 and up), all 1 at the start of a stream.
struct encoder_model {
  model_settings settings;
  probabilities probs;
  std::unique_ptr<Probability[]> literals;
  size_t literal_count = 0;
  unsigned state = 0;
  uint32_t reps[4] = {1, 1, 1, 1};

  // Allocates the literal coders for `s` and resets everything. Throws
  // std::bad_alloc.
  void start(const model_settings &s) {
    settings = s;
    size_t count = static_cast<size_t>(kLiteralCoderSize) << (s.lc + s.lp);
    if (count != literal_count || !literals) {
      literals.reset(new Probability[count]);
      literal_count = count;
    }
    reset();
  }
  // Everything back to the start of a stream, the settings kept.
  void reset() {
    std::fill(literals.get(), literals.get() + literal_count, kProbabilityHalf);
    Probability *all = reinterpret_cast<Probability *>(&probs);
    std::fill(all, all + sizeof probs / sizeof(Probability), kProbabilityHalf);
    state = 0;
    std::fill(reps, reps + 4, 1u);
  }
  unsigned pos_state(uint64_t pos) const {
    return static_cast<unsigned>(pos) & ((1u << settings.pb) - 1);
  }
  // The literal coder for the byte at `pos`, after byte `previous`.
  Probability *literal_coder(uint64_t pos, unsigned previous) {
    unsigned position_bits = static_cast<unsigned>(pos) & ((1u << settings.lp) - 1);
    return literals.get() +
           kLiteralCoderSize * ((position_bits << settings.lc) + (previous >> (8 - settings.lc)));
  }
  const Probability *literal_coder(uint64_t pos, unsigned previous) const {
    return const_cast<encoder_model *>(this)->literal_coder(pos, previous);
  }
  // Which rep (0-3) has this distance, or 4 for none.
  unsigned rep_index(uint32_t distance) const {
    for (unsigned i = 0; i < 4; ++i)
      if (reps[i] == distance)
        return i;
    return 4;
  }
};

// A sink that only adapts the probabilities: the model a parser keeps.
struct adapting_sink {
  void bit(Probability &p, unsigned b) {
    if (b == 0)
      p = static_cast<Probability>(p + (((1u << kProbabilityBits) - p) >> kAdaptShift));
    else
      p = static_cast<Probability>(p - (p >> kAdaptShift));
  }
  void direct_bits(uint32_t, unsigned) {}
};

// Whether a sink codes whole literals and bit trees itself (the range
// encoder does, to keep its state in registers through their bits).
template <class Sink, class = void> struct codes_literals : std::false_type {};
template <class Sink>
struct codes_literals<Sink, decltype(std::declval<Sink &>().literal(nullptr, 0u), void())> : std::true_type {};

// A bit tree of Count levels, its index built from the value's bits above
// the one coded rather than carried from bit to bit: the loop unrolls into
// independent steps.
template <unsigned Count, class Sink>
inline void code_tree(Sink &sink, Probability *probs, unsigned value) {
  if constexpr (codes_literals<Sink>::value) {
    sink.template tree<Count>(probs, value);
  } else {
    const unsigned marked = value | (1u << Count);
    for (unsigned i = Count; i-- > 0;)
      sink.bit(probs[marked >> (i + 1)], (value >> i) & 1);
  }
}

template <class Sink>
inline void code_reverse_tree(Sink &sink, Probability *probs, unsigned count, unsigned value) {
  if constexpr (codes_literals<Sink>::value) {
    sink.reverse_tree(probs, count, value);
  } else {
    unsigned node = 1;
    for (unsigned i = 0; i < count; ++i) {
      unsigned b = (value >> i) & 1;
      sink.bit(probs[node], b);
      node = (node << 1) | b;
    }
  }
}

template <class Sink>
inline void code_length(Sink &sink, length_probabilities &probs, unsigned length,
                        unsigned pos_state) {
  unsigned n = length - kMatchLengthMin;
  if (n < kLengthLowSymbols) {
    sink.bit(probs.choice, 0);
    code_tree<3>(sink, probs.low[pos_state], n);
  } else if (n < kLengthLowSymbols + kLengthMidSymbols) {
    sink.bit(probs.choice, 1);
    sink.bit(probs.choice2, 0);
    code_tree<3>(sink, probs.mid[pos_state], n - kLengthLowSymbols);
  } else {
    sink.bit(probs.choice, 1);
    sink.bit(probs.choice2, 1);
    code_tree<8>(sink, probs.high, n - kLengthLowSymbols - kLengthMidSymbols);
  }
}

// The distance of a match: code is distance - 1 (all ones for the end marker).
template <class Sink>
inline void code_distance(Sink &sink, probabilities &probs, uint32_t code, unsigned length) {
  unsigned length_state = std::min(length - kMatchLengthMin, kDistanceLengthStates - 1);
  unsigned slot = distance_slot(code);
  code_tree<6>(sink, probs.distance_slot[length_state], slot);
  if (slot < 4)
    return;
  unsigned direct = (slot >> 1) - 1;
  uint32_t reduced = code - ((2u | (slot & 1)) << direct);
  if (slot < kFirstWideSlot) {
    code_reverse_tree(sink, probs.distance_special[slot - 4], direct, reduced);
  } else {
    sink.direct_bits(reduced >> kAlignBits, direct - kAlignBits);
    code_reverse_tree(sink, probs.align, kAlignBits, reduced & ((1u << kAlignBits) - 1));
  }
}

// The byte at `cur` (absolute position `pos`) as a literal; after a match,
// against the byte at rep0.
template <class Sink>
__attribute__((always_inline)) inline void code_literal(encoder_model &m, Sink &sink, const uint8_t *cur,
                                                        uint64_t pos) {
  const unsigned previous = pos > 0 ? cur[-1] : 0;
  Probability *probs = m.literal_coder(pos, previous);
  const unsigned byte = cur[0];
  if (m.state < kFirstMatchState) {
    if constexpr (codes_literals<Sink>::value) {
      sink.literal(probs, byte);
    } else {
      // The tree node before bit i is the bits above it behind a leading 1.
      const unsigned marked = byte | 0x100;
      for (unsigned i = 8; i-- > 0;)
        sink.bit(probs[marked >> (i + 1)], (byte >> i) & 1);
    }
  } else {
    const unsigned match_byte = cur[-static_cast<ptrdiff_t>(m.reps[0])];
    if constexpr (codes_literals<Sink>::value) {
      sink.matched_literal(probs, byte, match_byte);
    } else {
      // As RangeEncoder::matched_literal: the match byte's half of the coder
      // while the bits agree, the plain tree from the first that differs.
      const unsigned marked = byte | 0x100;
      unsigned matching = 0x100;
      for (unsigned i = 8; i-- > 0;) {
        const unsigned b = (byte >> i) & 1;
        const unsigned match_bit = ((match_byte >> i) & 1) << 8;
        sink.bit(probs[matching + (matching & match_bit) + (marked >> (i + 1))], b);
        matching &= ~(match_bit ^ (b << 8));
      }
    }
  }
  m.state = state_after_literal(m.state);
}

// Codes `item` at absolute position `pos`, whose byte is at `cur` (the bytes
// the item reaches back to lie before it), and moves the model past it.
template <class Sink>
__attribute__((always_inline)) inline void code_item(encoder_model &m, Sink &sink, coded_item item,
                                                     const uint8_t *cur, uint64_t pos) {
  unsigned pos_state = m.pos_state(pos);
  unsigned state = m.state;
  if (item.length == 1) {
    if (item.distance != 0 && item.distance == m.reps[0]) {
      sink.bit(m.probs.is_match[state][pos_state], 1);
      sink.bit(m.probs.is_rep[state], 1);
      sink.bit(m.probs.is_rep_g0[state], 0);
      sink.bit(m.probs.is_rep0_long[state][pos_state], 0);
      m.state = state_after_short_rep(state);
      return;
    }
    sink.bit(m.probs.is_match[state][pos_state], 0);
    code_literal(m, sink, cur, pos);
    return;
  }
  sink.bit(m.probs.is_match[state][pos_state], 1);
  unsigned rep = m.rep_index(item.distance);
  if (rep == 4) {
    sink.bit(m.probs.is_rep[state], 0);
    code_length(sink, m.probs.match_length, item.length, pos_state);
    code_distance(sink, m.probs, item.distance - 1, item.length);
    m.reps[3] = m.reps[2];
    m.reps[2] = m.reps[1];
    m.reps[1] = m.reps[0];
    m.reps[0] = item.distance;
    m.state = state_after_match(state);
    return;
  }
  sink.bit(m.probs.is_rep[state], 1);
  if (rep == 0) {
    sink.bit(m.probs.is_rep_g0[state], 0);
    sink.bit(m.probs.is_rep0_long[state][pos_state], 1);
  } else {
    sink.bit(m.probs.is_rep_g0[state], 1);
    sink.bit(m.probs.is_rep_g1[state], rep != 1);
    if (rep != 1)
      sink.bit(m.probs.is_rep_g2[state], rep != 2);
    uint32_t distance = m.reps[rep];
    for (unsigned i = rep; i > 0; --i)
      m.reps[i] = m.reps[i - 1];
    m.reps[0] = distance;
  }
  code_length(sink, m.probs.rep_length, item.length, pos_state);
  m.state = state_after_rep(state);
}

// The end marker at absolute position `pos`: a match of length 2 whose
// distance field is all ones.
template <class Sink> inline void code_end_marker(encoder_model &m, Sink &sink, uint64_t pos) {
  unsigned pos_state = m.pos_state(pos);
  sink.bit(m.probs.is_match[m.state][pos_state], 1);
  sink.bit(m.probs.is_rep[m.state], 0);
  code_length(sink, m.probs.match_length, kMatchLengthMin, pos_state);
  code_distance(sink, m.probs, kEndMarkerCode, kMatchLengthMin);
  m.state = state_after_match(m.state);
}

} // namespace lzma1
