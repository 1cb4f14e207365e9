// The binary range encoder of LZMA1 streams, the mirror of range_decoder.h:
// adaptive bits under 11-bit probabilities and direct (even-odds) bits.
//
// `low` keeps 33 bits: a carry out of the low 32 bits must still reach bytes
// already decided, so the top byte waits in `cache`, and a run of 0xFF bytes
// behind it is only counted, until it is known whether a carry goes through
// them. The first byte a stream gets is that initial cache, always zero.
#pragma once

#include "codec/range_decoder.h"

#include <cstdint>
#include <vector>

namespace lzma1 {

class RangeEncoder {
public:
  // One adaptive bit under probability p (of a 0), adapting p.
  void bit(Probability &p, unsigned b) { code(p, 0u - b, range_, low_); }

  // The eight bits of a literal down the plain tree of `probs`: the range
  // and low stay in registers from the first bit to the last.
  void literal(Probability *probs, unsigned byte) {
    uint32_t range = range_;
    uint64_t low = low_;
    // The tree node before bit i is the bits above it behind a leading 1.
    const unsigned marked = byte | 0x100;
    // Bit i as a mask of all ones or none: moved to the sign and spread.
#pragma GCC unroll 8
    for (unsigned i = 8; i-- > 0;)
      code(probs[marked >> (i + 1)], static_cast<uint32_t>(static_cast<int32_t>(byte << (31 - i)) >> 31), range,
           low);
    range_ = range;
    low_ = low;
  }
  // A literal coded against the byte at rep0: while its bits so far equal
  // the match byte's, each is coded in the half of the coder that the match
  // byte's bit picks (0x100 or 0x200 above the node); from the first that
  // differs on, in the plain tree. `matching` is 0x100 until then and 0
  // after, so that no bit branches.
  void matched_literal(Probability *probs, unsigned byte, unsigned match_byte) {
    uint32_t range = range_;
    uint64_t low = low_;
    const unsigned marked = byte | 0x100;
    unsigned matching = 0x100;
#pragma GCC unroll 8
    for (unsigned i = 8; i-- > 0;) {
      const unsigned b = (byte >> i) & 1;
      const unsigned match_bit = ((match_byte >> i) & 1) << 8;
      code(probs[matching + (matching & match_bit) + (marked >> (i + 1))], 0u - b, range, low);
      matching &= ~(match_bit ^ (b << 8));
    }
    range_ = range;
    low_ = low;
  }
  // The Count bits of value down a bit tree, most significant first, its
  // nodes built from the bits above each (as for a literal).
  template <unsigned Count> void tree(Probability *probs, unsigned value) {
    uint32_t range = range_;
    uint64_t low = low_;
    const unsigned marked = value | (1u << Count);
    for (unsigned i = Count; i-- > 0;)
      code(probs[marked >> (i + 1)], 0u - ((value >> i) & 1), range, low);
    range_ = range;
    low_ = low;
  }
  // `count` bits of value down a bit tree, least significant first.
  void reverse_tree(Probability *probs, unsigned count, unsigned value) {
    uint32_t range = range_;
    uint64_t low = low_;
    unsigned node = 1;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned b = (value >> i) & 1;
      code(probs[node], 0u - b, range, low);
      node = (node << 1) | b;
    }
    range_ = range;
    low_ = low;
  }
  // `count` bits of value, most significant first, each of even odds.
  void direct_bits(uint32_t value, unsigned count) {
    uint32_t range = range_;
    uint64_t low = low_;
    while (count-- > 0) {
      range >>= 1;
      low += range & (0u - ((value >> count) & 1));
      if (range < kRangeTop) {
        range <<= 8;
        low = shift_low(low);
      }
    }
    range_ = range;
    low_ = low;
  }
  // Writes out what `low` still holds: afterwards the stream is complete.
  void flush() {
    for (int i = 0; i < 5; ++i)
      low_ = shift_low(low_);
  }
  // The bytes made so far and not yet taken.
  std::vector<uint8_t> &output() { return out_; }
  // The bytes this encoder still owes beyond output(): the cache and the run
  // of 0xFF behind it, and the four bytes of low.
  uint64_t pending() const { return cache_size_ + 4; }

private:
  // Written without a branch on the bit: the bits of a literal or a
  // distance are close to even odds, and a mispredicted branch per bit
  // would cost more than the few operations that both outcomes share.
  // `ones` is the bit as a mask: all ones for a 1, 0 for a 0.
  void code(Probability &p, uint32_t ones, uint32_t &range, uint64_t &low) {
    const uint32_t prob = p;
    const uint32_t bound = (range >> kProbabilityBits) * prob;
    low += bound & ones;
    range = bound + ((range - 2 * bound) & ones);
    // A 0 moves p up by (2048 - p) >> 5, a 1 down by p >> 5: both are
    // p -= (p - target) >> 5 (an arithmetic shift, rounding down), with
    // target 0 for a 1 and 2048 - 31 for a 0, whose 31 turns the rounding
    // of the negative difference into that of (2048 - p) >> 5.
    const uint32_t target = ((1u << kProbabilityBits) - ((1u << kAdaptShift) - 1)) & ~ones;
    p = static_cast<Probability>(
        prob - static_cast<uint32_t>(static_cast<int32_t>(prob - target) >> kAdaptShift));
    // One shift is always enough: bound is at least (2^24 >> 11) * 31 and
    // so is range - bound, as a probability stays within 31..2017.
    if (range < kRangeTop) {
      range <<= 8;
      low = shift_low(low);
    }
  }

  // Moves the top byte of `low` out (into the cache, or past it) and returns
  // what low keeps. Inlined: it runs about once a byte of output, and a
  // call would cost about as much as the work.
  __attribute__((always_inline)) uint64_t shift_low(uint64_t low) {
    if (static_cast<uint32_t>(low) < 0xFF000000u || (low >> 32) != 0) {
      const uint8_t carry = static_cast<uint8_t>(low >> 32);
      out_.push_back(static_cast<uint8_t>(cache_ + carry));
      if (cache_size_ > 1)
        release_run(carry);
      cache_ = static_cast<uint8_t>(low >> 24);
      cache_size_ = 0;
    }
    ++cache_size_;
    return (low & 0x00FFFFFFu) << 8;
  }
  // The run of 0xFF held behind the cache, now that the carry into it is
  // known.
  __attribute__((noinline)) void release_run(uint8_t carry) {
    for (; cache_size_ > 1; --cache_size_)
      out_.push_back(static_cast<uint8_t>(0xFF + carry));
  }

  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  std::vector<uint8_t> out_;
};

} // namespace lzma1
