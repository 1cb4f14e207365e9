// What the LZMA1 stream format fixes, for its encoder and its decoder alike:
// the sizes of the model, the 12-state machine, the layout of the adaptive
// probabilities and the end marker. One definition keeps the two sides from
// coming to disagree on any of it.
#pragma once

#include "codec/range_decoder.h"

#include <cstdint>

namespace lzma1 {

constexpr unsigned kStates = 12;
constexpr unsigned kFirstMatchState = 7; // states below this follow a literal
constexpr unsigned kPosStatesMax = 16;
constexpr unsigned kLiteralCoderSize = 0x300;
constexpr unsigned kDistanceLengthStates = 4; // distance slots by length 2, 3, 4, 5+
constexpr unsigned kDistanceSlots = 64;
constexpr unsigned kFirstWideSlot = 14; // slots from here code direct and aligned bits
constexpr unsigned kFullDistances = 128; // distances below this have no direct bits
constexpr unsigned kAlignBits = 4;
constexpr unsigned kLengthLowSymbols = 8;
constexpr unsigned kLengthMidSymbols = 8;
constexpr unsigned kLengthHighSymbols = 256;
constexpr unsigned kLengthSymbols = kLengthLowSymbols + kLengthMidSymbols + kLengthHighSymbols;

// The longest match or repeat one symbol can code.
constexpr uint32_t kMatchLengthMax = 273;
// The shortest match or repeat one symbol can code.
constexpr uint32_t kMatchLengthMin = 2;

// The distance field of the end marker, as coded (distance - 1).
constexpr uint32_t kEndMarkerCode = 0xFFFFFFFFu;

inline unsigned state_after_literal(unsigned state) {
  return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}
inline unsigned state_after_match(unsigned state) { return state < kFirstMatchState ? 7 : 10; }
inline unsigned state_after_rep(unsigned state) { return state < kFirstMatchState ? 8 : 11; }
inline unsigned state_after_short_rep(unsigned state) {
  return state < kFirstMatchState ? 9 : 11;
}

struct length_probabilities {
  Probability choice;
  Probability choice2;
  Probability low[kPosStatesMax][kLengthLowSymbols];
  Probability mid[kPosStatesMax][kLengthMidSymbols];
  Probability high[kLengthHighSymbols];
};

// Every adaptive probability apart from the literal coders.
struct probabilities {
  Probability is_match[kStates][kPosStatesMax];
  Probability is_rep[kStates];
  Probability is_rep_g0[kStates];
  Probability is_rep_g1[kStates];
  Probability is_rep_g2[kStates];
  Probability is_rep0_long[kStates][kPosStatesMax];
  Probability distance_slot[kDistanceLengthStates][kDistanceSlots];
  Probability distance_special[kFirstWideSlot - 4][32];
  Probability align[1u << kAlignBits];
  length_probabilities match_length;
  length_probabilities rep_length;
};

} // namespace lzma1
