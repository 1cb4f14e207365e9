#include "codec/lzma1_prices.h"

#include <algorithm>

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
  return literal_coder_price(m.literal_coder(pos, previous), m.state >= kFirstMatchState, byte, match_byte);
}

namespace {

// The prices of every value of a bit tree of `count` bits (at most 8), each
// plus `base`, into out[0 .. 2^count): walked from the root once, so that
// each node's bit is priced once for the whole subtree below it.
void tree_prices(const Probability *probs, unsigned count, uint32_t base, uint32_t *out) {
  uint32_t path[1u << 8];
  const unsigned leaves = 1u << count;
  path[1] = base;
  unsigned node = 1;
  for (; 2 * node < leaves; ++node) {
    path[2 * node] = path[node] + bit0_price(probs[node]);
    path[2 * node + 1] = path[node] + bit1_price(probs[node]);
  }
  // The last level goes straight out.
  for (; node < leaves; ++node) {
    out[2 * node - leaves] = path[node] + bit0_price(probs[node]);
    out[2 * node + 1 - leaves] = path[node] + bit1_price(probs[node]);
  }
}

}  // namespace

void length_prices::refresh(const length_probabilities &probs, unsigned pos_states) {
  const uint32_t choice0 = bit0_price(probs.choice);
  const uint32_t choice1 = bit1_price(probs.choice);
  const uint32_t mid = choice1 + bit0_price(probs.choice2);
  const uint32_t high = choice1 + bit1_price(probs.choice2);
  uint32_t high_prices[kLengthHighSymbols];
  tree_prices(probs.high, 8, high, high_prices);
  for (unsigned ps = 0; ps < pos_states; ++ps) {
    uint32_t *row = prices[ps];
    tree_prices(probs.low[ps], 3, choice0, row);
    tree_prices(probs.mid[ps], 3, mid, row + kLengthLowSymbols);
    std::copy(high_prices, high_prices + kLengthHighSymbols, row + kLengthLowSymbols + kLengthMidSymbols);
  }
}

void distance_prices::refresh(const probabilities &probs) {
  // The bits below a near distance's slot do not depend on the length:
  // priced once, then added to each length state's slot.
  uint32_t below_slot[kFullDistances];
  for (uint32_t code = 0; code < kFullDistances; ++code) {
    const unsigned s = distance_slot(code);
    uint32_t price = 0;
    if (s >= 4) {
      const unsigned direct = (s >> 1) - 1;
      const uint32_t reduced = code - ((2u | (s & 1)) << direct);
      price = reverse_tree_price(probs.distance_special[s - 4], direct, reduced);
    }
    below_slot[code] = price;
  }
  for (unsigned ls = 0; ls < kDistanceLengthStates; ++ls) {
    tree_prices(probs.distance_slot[ls], 6, 0, slot[ls]);
    // Far slots pay their direct bits here: one bit each.
    for (unsigned s = kFirstWideSlot; s < kDistanceSlots; ++s)
      slot[ls][s] += (((s >> 1) - 1) - kAlignBits) << kPriceShift;
    for (uint32_t code = 0; code < kFullDistances; ++code)
      full[ls][code] = slot[ls][distance_slot(code)] + below_slot[code];
  }
  for (unsigned n = 0; n < (1u << kAlignBits); ++n)
    align[n] = reverse_tree_price(probs.align, kAlignBits, n);
}

} // namespace lzma1
