#include "codec/lzma1_prices.h"

namespace lzma1 {

// Entry i is round(-log2((16 i + 8) / 2048) * 16): the price of the middle of
// its interval of probabilities, so that the table's rounding errs neither
// way. Written out rather than computed, so that no library's log2 can move a
// price and with it a parse: the output must be the same on every machine.
// lzma1_prices_test recomputes it.
const std::array<uint32_t, kBitPriceEntries> kBitPrices = {{
    128, 103, 91, 83, 77, 73, 69, 65, 63, 60, 58, 56, 54, 52, 50, 49,
    47, 46, 45, 43, 42, 41, 40, 39, 38, 37, 36, 35, 35, 34, 33, 32,
    32, 31, 30, 30, 29, 28, 28, 27, 27, 26, 25, 25, 24, 24, 23, 23,
    22, 22, 21, 21, 21, 20, 20, 19, 19, 18, 18, 18, 17, 17, 17, 16,
    16, 15, 15, 15, 14, 14, 14, 13, 13, 13, 12, 12, 12, 12, 11, 11,
    11, 10, 10, 10, 10, 9, 9, 9, 9, 8, 8, 8, 7, 7, 7, 7,
    7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 3, 3,
    3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0, 0,
}};

uint32_t tree_price(const Probability *probs, unsigned count, unsigned value) {
  uint32_t price = 0;
  unsigned node = 1;
  for (unsigned i = count; i-- > 0;) {
    unsigned b = (value >> i) & 1;
    price += bit_price(probs[node], b);
    node = (node << 1) | b;
  }
  return price;
}

uint32_t reverse_tree_price(const Probability *probs, unsigned count, unsigned value) {
  uint32_t price = 0;
  unsigned node = 1;
  for (unsigned i = 0; i < count; ++i) {
    unsigned b = (value >> i) & 1;
    price += bit_price(probs[node], b);
    node = (node << 1) | b;
  }
  return price;
}

uint32_t literal_price(const encoder_model &m, uint64_t pos, unsigned previous, unsigned byte,
                       unsigned match_byte) {
  const Probability *probs = m.literal_coder(pos, previous);
  uint32_t price = 0;
  unsigned symbol = 1;
  unsigned i = 8;
  if (m.state >= kFirstMatchState) {
    // Counted down in the body: a byte equal to the match byte leaves i at 0.
    while (i > 0) {
      --i;
      unsigned b = (byte >> i) & 1;
      unsigned match_bit = (match_byte >> i) & 1;
      price += bit_price(probs[((1 + match_bit) << 8) + symbol], b);
      symbol = (symbol << 1) | b;
      if (b != match_bit)
        break;
    }
  }
  while (i-- > 0) {
    unsigned b = (byte >> i) & 1;
    price += bit_price(probs[symbol], b);
    symbol = (symbol << 1) | b;
  }
  return price;
}

uint32_t rep_price(const encoder_model &m, unsigned which, unsigned state, unsigned pos_state) {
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

void length_prices::refresh(const length_probabilities &probs, unsigned pos_states) {
  uint32_t choice0 = bit0_price(probs.choice);
  uint32_t choice1 = bit1_price(probs.choice);
  uint32_t mid = choice1 + bit0_price(probs.choice2);
  uint32_t high = choice1 + bit1_price(probs.choice2);
  uint32_t high_prices[kLengthHighSymbols];
  for (unsigned n = 0; n < kLengthHighSymbols; ++n)
    high_prices[n] = high + tree_price(probs.high, 8, n);
  for (unsigned ps = 0; ps < pos_states; ++ps) {
    uint32_t *row = prices[ps];
    for (unsigned n = 0; n < kLengthLowSymbols; ++n)
      row[n] = choice0 + tree_price(probs.low[ps], 3, n);
    for (unsigned n = 0; n < kLengthMidSymbols; ++n)
      row[kLengthLowSymbols + n] = mid + tree_price(probs.mid[ps], 3, n);
    for (unsigned n = 0; n < kLengthHighSymbols; ++n)
      row[kLengthLowSymbols + kLengthMidSymbols + n] = high_prices[n];
  }
}

void distance_prices::refresh(const probabilities &probs) {
  for (unsigned ls = 0; ls < kDistanceLengthStates; ++ls) {
    for (unsigned s = 0; s < kDistanceSlots; ++s) {
      uint32_t price = tree_price(probs.distance_slot[ls], 6, s);
      // Far slots pay their direct bits here: one bit each.
      if (s >= kFirstWideSlot)
        price += (((s >> 1) - 1) - kAlignBits) << kPriceShift;
      slot[ls][s] = price;
    }
    for (uint32_t code = 0; code < kFullDistances; ++code) {
      unsigned s = distance_slot(code);
      uint32_t price = slot[ls][s];
      if (s >= 4) {
        unsigned direct = (s >> 1) - 1;
        uint32_t reduced = code - ((2u | (s & 1)) << direct);
        price += reverse_tree_price(probs.distance_special[s - 4], direct, reduced);
      }
      full[ls][code] = price;
    }
  }
  for (unsigned n = 0; n < (1u << kAlignBits); ++n)
    align[n] = reverse_tree_price(probs.align, kAlignBits, n);
}

} // namespace lzma1
