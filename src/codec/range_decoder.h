// The binary range decoder of LZMA1 streams: adaptive bits with 11-bit
// probabilities, bit trees, reversed bit trees and direct (equiprobable) bits.
//
// It reads from a byte range that need not hold the rest of the stream. Reading
// past its end sets `short_input` and yields zeros, so that a symbol decoded from
// too little input can be recognised afterwards and undone; in guarded use every
// probability change is written to a journal for that purpose.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace lzma1 {

typedef uint16_t Probability;

constexpr unsigned kProbabilityBits = 11;
constexpr Probability kProbabilityHalf = 1u << (kProbabilityBits - 1);
// How fast a probability follows the bits it sees: by 1/32 of the distance.
constexpr unsigned kAdaptShift = 5;
// The range is renormalised whenever it falls below this, one byte at a time.
constexpr uint32_t kRangeTop = 1u << 24;

// The probabilities changed while decoding one symbol, with their old values.
struct ProbabilityJournal {
  // A symbol decodes at most 48 adaptive and direct bits (a match with a far
  // distance); more room than that costs nothing.
  static constexpr size_t kCapacity = 64;
  Probability *where[kCapacity];
  Probability old[kCapacity];
  size_t count = 0;

  void record(Probability *p) {
    assert(count < kCapacity);
    where[count] = p;
    old[count] = *p;
    ++count;
  }
  // Puts back every recorded probability, the newest first.
  void undo() {
    while (count > 0) {
      --count;
      *where[count] = old[count];
    }
  }
};

// The decoder's registers and its input. Guarded decoding records every
// probability change in `journal`.
struct RangeDecoder {
  uint32_t range = 0;
  uint32_t code = 0;
  const uint8_t *next = nullptr;
  const uint8_t *end = nullptr;
  bool short_input = false;
  ProbabilityJournal *journal = nullptr;

  uint8_t next_byte() {
    if (next < end)
      return *next++;
    short_input = true;
    return 0;
  }
  // Brings the range back to 2^24 or more. Done before every bit, not after,
  // so that a bit is decoded as soon as the bytes it depends on are there.
  void normalize() {
    if (range < kRangeTop) {
      range <<= 8;
      code = (code << 8) | next_byte();
    }
  }
};

// One adaptive bit under probability p (of a 0).
template <bool Guarded> inline unsigned decode_bit(RangeDecoder &rc, Probability &p) {
  if (Guarded)
    rc.journal->record(&p);
  rc.normalize();
  uint32_t bound = (rc.range >> kProbabilityBits) * p;
  unsigned bit;
  if (rc.code < bound) {
    rc.range = bound;
    p = static_cast<Probability>(p + (((1u << kProbabilityBits) - p) >> kAdaptShift));
    bit = 0;
  } else {
    rc.range -= bound;
    rc.code -= bound;
    p = static_cast<Probability>(p - (p >> kAdaptShift));
    bit = 1;
  }
  return bit;
}

// `count` bits, most significant first, through the tree of probabilities
// rooted at probs[1].
template <bool Guarded>
inline unsigned decode_tree(RangeDecoder &rc, Probability *probs, unsigned count) {
  unsigned node = 1;
  for (unsigned i = 0; i < count; ++i)
    node = (node << 1) | decode_bit<Guarded>(rc, probs[node]);
  return node - (1u << count);
}

// `count` bits, least significant first, through the tree rooted at probs[1].
template <bool Guarded>
inline unsigned decode_reverse_tree(RangeDecoder &rc, Probability *probs, unsigned count) {
  unsigned node = 1;
  unsigned value = 0;
  for (unsigned i = 0; i < count; ++i) {
    unsigned bit = decode_bit<Guarded>(rc, probs[node]);
    node = (node << 1) | bit;
    value |= bit << i;
  }
  return value;
}

// `count` bits of even odds, most significant first.
inline uint32_t decode_direct_bits(RangeDecoder &rc, unsigned count) {
  uint32_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    rc.normalize();
    // As FastRangeDecoder::direct_bits does it, so that both paths agree even
    // on damaged input, where the code may exceed the range.
    rc.range >>= 1;
    rc.code -= rc.range;
    uint32_t mask = 0u - (rc.code >> 31);
    rc.code += rc.range & mask;
    value = (value << 1) + (mask + 1);
  }
  return value;
}

// The decoder's registers for the fast path, kept in local variables across
// symbols: its input holds the whole symbol, so there are no end checks and no
// journal.
struct FastRangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t *next;

  [[gnu::always_inline]] void normalize() {
    if (range < kRangeTop) {
      range <<= 8;
      code = (code << 8) | *next++;
    }
  }
  // One adaptive bit under probability p (of a 0).
  [[gnu::always_inline]] unsigned bit(Probability &p) {
    normalize();
    uint32_t bound = (range >> kProbabilityBits) * p;
    if (code < bound) {
      range = bound;
      p = static_cast<Probability>(p + (((1u << kProbabilityBits) - p) >> kAdaptShift));
      return 0;
    }
    range -= bound;
    code -= bound;
    p = static_cast<Probability>(p - (p >> kAdaptShift));
    return 1;
  }
  // The same bit without a branch on its value, for bits whose value only
  // picks the next probability (inside trees): they are hard to predict, and
  // a wrong guess costs more than selecting both outcomes.
  [[gnu::always_inline]] unsigned select_bit(Probability &p) {
    normalize();
    uint32_t prob = p;
    uint32_t bound = (range >> kProbabilityBits) * prob;
    constexpr uint32_t kTowardsZero = (1u << kAdaptShift) - 1 - (1u << kProbabilityBits);
    uint32_t shrunk = range - bound;
    uint32_t adj = prob + kTowardsZero;
    uint32_t zero; // all ones for a 0
#if defined(__x86_64__) && defined(__GNUC__)
    // Conditional moves, which gcc does not choose for these selections on
    // its own: the subtraction that gives code - bound sets the carry for a 0.
    uint32_t lower = code;
    __asm__("subl %[bound], %[lower]\n\t"
            "cmovbl %[bound], %[shrunk]\n\t"
            "cmovael %[lower], %[code]\n\t"
            "cmovael %[prob], %[adj]\n\t"
            "sbbl %[zero], %[zero]"
            : [shrunk] "+&r"(shrunk), [code] "+&r"(code), [adj] "+&r"(adj), [zero] "=&r"(zero),
              [lower] "+&r"(lower)
            : [bound] "r"(bound), [prob] "r"(prob)
            : "cc");
#else
    // The same by masks.
    zero = 0u - static_cast<uint32_t>(code < bound);
    shrunk += (bound - shrunk) & zero;
    code -= bound & ~zero;
    adj -= kTowardsZero & ~zero;
#endif
    range = shrunk;
    // A 1 moves p down by p / 32, a 0 up by (2048 - p) / 32, which is
    // p - (p - 2017) / 32 rounded down: modulo 2^16 the unsigned shift of a
    // negative difference gives the same.
    p = static_cast<Probability>(prob - (adj >> kAdaptShift));
    return zero + 1;
  }
  // Count bits, most significant first, through the tree rooted at probs[1].
  template <unsigned Count> [[gnu::always_inline]] unsigned tree(Probability *probs) {
    unsigned node = 1;
    for (unsigned i = 0; i < Count; ++i)
      node = (node << 1) | bit(probs[node]);
    return node - (1u << Count);
  }
  // The same with select_bit: for literals, whose bits are the least
  // predictable (measured with the rest of the fast path: 0.71-0.77x
  // liblzma's time, against 0.87-0.93x with branches).
  template <unsigned Count> [[gnu::always_inline]] unsigned select_tree(Probability *probs) {
    unsigned node = 1;
    for (unsigned i = 0; i < Count; ++i)
      node = (node << 1) + select_bit(probs[node]);
    return node - (1u << Count);
  }
  // `count` bits, least significant first, through the tree rooted at probs[1].
  [[gnu::always_inline]] unsigned reverse_tree(Probability *probs, unsigned count) {
    unsigned node = 1;
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i) {
      unsigned b = bit(probs[node]);
      node = (node << 1) | b;
      value |= b << i;
    }
    return value;
  }
  // `count` bits of even odds, most significant first, without a branch per
  // bit: the sign of code - range after the halving gives the bit, as a mask
  // that adds the range back where the bit is 0.
  [[gnu::always_inline]] uint32_t direct_bits(unsigned count) {
    uint32_t value = 0;
    do {
      normalize();
      range >>= 1;
      code -= range;
      uint32_t mask = 0u - (code >> 31);
      code += range & mask;
      value = (value << 1) + (mask + 1);
    } while (--count != 0);
    return value;
  }
};

} // namespace lzma1
