// What coding costs, in sixteenths of a bit, under the current probabilities
// of an encoder_model: the measure by which a parser chooses between items.
//
// A bit's price comes from a table over its probability; the prices of
// lengths and distances are sums over many bits, so they are kept in tables
// that a parser refreshes from the model every so many items.
#pragma once

#include "codec/lzma1_model.h"

#include <array>
#include <cstdint>

namespace lzma1 {

// Prices are in 1/16 bit.
constexpr unsigned kPriceShift = 4;
// The bit-price table has one entry per 1/128 of the probability range.
constexpr unsigned kPriceTableShift = 4;

constexpr unsigned kBitPriceEntries = (1u << kProbabilityBits) >> kPriceTableShift;
// The price of a bit whose probability is p lies in entry p >> kPriceTableShift:
// -log2 of the middle of that entry's interval, in 1/16 bit.
extern const std::array<uint32_t, kBitPriceEntries> kBitPrices;

// The price of coding `bit` where the probability of a 0 is p.
inline uint32_t bit_price(Probability p, unsigned bit) {
  unsigned of_bit = bit ? (1u << kProbabilityBits) - p : p;
  return kBitPrices[of_bit >> kPriceTableShift];
}
inline uint32_t bit0_price(Probability p) { return kBitPrices[p >> kPriceTableShift]; }
inline uint32_t bit1_price(Probability p) {
  return kBitPrices[((1u << kProbabilityBits) - p) >> kPriceTableShift];
}

uint32_t tree_price(const Probability *probs, unsigned count, unsigned value);
uint32_t reverse_tree_price(const Probability *probs, unsigned count, unsigned value);

// The price of `byte` coded by the literal coder `probs`; with `matched`
// (the state follows a match), against `match_byte` until the first bit
// where they differ.
inline uint32_t literal_coder_price(const Probability *probs, bool matched, unsigned byte, unsigned match_byte) {
  uint32_t price = 0;
  unsigned node = 1;
  unsigned i = 8;
  if (matched) {
    while (i > 0) {
      --i;
      const unsigned b = (byte >> i) & 1;
      const unsigned match_bit = (match_byte >> i) & 1;
      price += bit_price(probs[((1 + match_bit) << 8) + node], b);
      node = (node << 1) | b;
      if (b != match_bit)
        break;
    }
  }
  while (i-- > 0) {
    const unsigned b = (byte >> i) & 1;
    price += bit_price(probs[node], b);
    node = (node << 1) | b;
  }
  return price;
}

// The price of the byte `byte` as a literal (without the is-match bit) at
// `pos` after `previous`; against `match_byte` when the state follows a match.
uint32_t literal_price(const encoder_model &m, uint64_t pos, unsigned previous, unsigned byte,
                       unsigned match_byte);

// The price of a one-byte repeat of rep0, with its flags, in `state`.
inline uint32_t short_rep_price(const encoder_model &m, unsigned state, unsigned pos_state) {
  return bit1_price(m.probs.is_match[state][pos_state]) + bit1_price(m.probs.is_rep[state]) +
         bit0_price(m.probs.is_rep_g0[state]) + bit0_price(m.probs.is_rep0_long[state][pos_state]);
}

// The price of choosing rep `which` (0-3) for a long repeat, with its flags
// but without its length.
inline uint32_t rep_price(const encoder_model &m, unsigned which, unsigned state, unsigned pos_state) {
  uint32_t price = bit1_price(m.probs.is_match[state][pos_state]) + bit1_price(m.probs.is_rep[state]);
  if (which == 0)
    return price + bit0_price(m.probs.is_rep_g0[state]) +
           bit1_price(m.probs.is_rep0_long[state][pos_state]);
  price += bit1_price(m.probs.is_rep_g0[state]);
  if (which == 1)
    return price + bit0_price(m.probs.is_rep_g1[state]);
  return price + bit1_price(m.probs.is_rep_g1[state]) +
         bit_price(m.probs.is_rep_g2[state], which == 3);
}

// The price of the flags that open a new match (without length and distance).
inline uint32_t match_flags_price(const encoder_model &m, unsigned state, unsigned pos_state) {
  return bit1_price(m.probs.is_match[state][pos_state]) + bit0_price(m.probs.is_rep[state]);
}

// Prices of every length (2-273) for every pos state of one length coder.
struct length_prices {
  uint32_t prices[kPosStatesMax][kLengthSymbols];
  void refresh(const length_probabilities &probs, unsigned pos_states);
  uint32_t get(unsigned length, unsigned pos_state) const {
    return prices[pos_state][length - kMatchLengthMin];
  }
};

// Prices of match distances: by slot for each length state, whole for the
// distances below kFullDistances, and the aligned low bits of far ones.
struct distance_prices {
  uint32_t slot[kDistanceLengthStates][kDistanceSlots];
  uint32_t full[kDistanceLengthStates][kFullDistances];
  uint32_t align[1u << kAlignBits];
  void refresh(const probabilities &probs);
  // The price of distance (1 and up) for a match of `length`.
  uint32_t get(uint32_t distance, unsigned length) const {
    unsigned length_state = std::min(length - kMatchLengthMin, kDistanceLengthStates - 1);
    uint32_t code = distance - 1;
    if (code < kFullDistances)
      return full[length_state][code];
    unsigned s = distance_slot(code);
    return slot[length_state][s] + align[code & ((1u << kAlignBits) - 1)];
  }
};

} // namespace lzma1
