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
  void bit(Probability &p, unsigned b) {
    uint32_t bound = (range_ >> kProbabilityBits) * p;
    if (b == 0) {
      range_ = bound;
      p = static_cast<Probability>(p + (((1u << kProbabilityBits) - p) >> kAdaptShift));
    } else {
      low_ += bound;
      range_ -= bound;
      p = static_cast<Probability>(p - (p >> kAdaptShift));
    }
    while (range_ < kRangeTop) {
      range_ <<= 8;
      shift_low();
    }
  }
  // `count` bits of value, most significant first, each of even odds.
  void direct_bits(uint32_t value, unsigned count) {
    while (count-- > 0) {
      range_ >>= 1;
      low_ += range_ & (0u - ((value >> count) & 1));
      while (range_ < kRangeTop) {
        range_ <<= 8;
        shift_low();
      }
    }
  }
  // Writes out what `low` still holds: afterwards the stream is complete.
  void flush() {
    for (int i = 0; i < 5; ++i)
      shift_low();
  }
  // The bytes made so far and not yet taken.
  std::vector<uint8_t> &output() { return out_; }
  // The bytes this encoder still owes beyond output(): the cache and the run
  // of 0xFF behind it, and the four bytes of low.
  uint64_t pending() const { return cache_size_ + 4; }

private:
  void shift_low() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t held = cache_;
      do {
        out_.push_back(static_cast<uint8_t>(held + carry));
        held = 0xFF;
      } while (--cache_size_ != 0);
      cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  std::vector<uint8_t> out_;
};

} // namespace lzma1
