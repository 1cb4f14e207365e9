/*
 * Turns bytes into a raw LZMA1 stream, or into a .lzma file by putting a header before it.
 * TestEncoder measures the matches at the current position, codes one packet as bits through
 * RangeEncoder, then moves the packet state, the repeat distances and the table of recent
 * positions on. A decoder makes the same moves from the bits alone, so the format fixes their
 * order and the probability used for each. Nothing is reset, so each stream takes a new
 * TestEncoder.
 */
#include "support/test_encoder.h"

#include "codec/range_encoder.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace testing_support {

namespace {

using lzma1::Probability;

constexpr unsigned kMaxMatch = 273;
constexpr size_t kCandidates = 16; // recent positions tried per pair of bytes

// The codec's range encoder under the bit trees of the format. The range
// coder is the one piece this encoder shares with the project's own: it is
// small, and a fault in it shows where the library's decoder reads these
// streams (TestEncoder.ItsStreamsDecodeWithTheLibrary) as well as in the own
// encoder's tests. The parse, the model and the state kept here stay apart
// from the own encoder's, so that the decoder is tested by streams that no
// code of the own encoder decided.
class RangeEncoder {
public:
  void bit(Probability &p, unsigned value) { coder_.bit(p, value); }
  // Sends the high bit first; node is a 1 followed by the bits sent so far, so probs needs 2^count
  // entries. With count 3, value 5 (101) uses nodes 1, 3 and 6.
  void tree(Probability *probs, unsigned count, unsigned value) {
    unsigned node = 1;
    for (unsigned i = count; i-- > 0;) {
      unsigned b = (value >> i) & 1;
      bit(probs[node], b);
      node = (node << 1) | b;
    }
  }
  void reverse_tree(Probability *probs, unsigned count, unsigned value) {
    unsigned node = 1;
    for (unsigned i = 0; i < count; ++i) {
      unsigned b = (value >> i) & 1;
      bit(probs[node], b);
      node = (node << 1) | b;
    }
  }
  void direct(unsigned count, uint32_t value) { coder_.direct_bits(value, count); }
  std::string finish() {
    coder_.flush();
    const std::vector<uint8_t> &bytes = coder_.output();
    return std::string(bytes.begin(), bytes.end());
  }

private:
  lzma1::RangeEncoder coder_;
};

struct LengthModel {
  Probability choice = 1024, choice2 = 1024;
  std::array<std::array<Probability, 8>, 16> low, mid;
  std::array<Probability, 256> high;
  LengthModel() {
    for (auto &row : low)
      row.fill(1024);
    for (auto &row : mid)
      row.fill(1024);
    high.fill(1024);
  }
};

class TestEncoder {
public:
  // Keeps a reference to data, which must outlive the encoder. Probabilities start at 1024, even
  // odds on LZMA's scale of 2048, as a decoder starts them.
  TestEncoder(const std::string &data, const NCompress::NLZMA::lzma1_properties &properties)
      : data_(data), p_(properties),
        literals_(static_cast<size_t>(0x300) << (properties.lc + properties.lp), 1024) {
    for (auto *table : {&is_match_, &is_rep0_long_})
      for (auto &row : *table)
        row.fill(1024);
    for (auto *row : {&is_rep_, &is_rep_g0_, &is_rep_g1_, &is_rep_g2_})
      row->fill(1024);
    for (auto &row : slot_)
      row.fill(1024);
    for (auto &row : special_)
      row.fill(1024);
    align_.fill(1024);
  }

  std::string encode(bool end_marker) {
    while (pos_ < data_.size())
      step();
    if (end_marker) {
      unsigned ps = pos_state();
      // The marker is a plain match of length 2 with distance 0xFFFFFFFF, which no real match can
      // have because match_length refuses distances from dictionary_size up.
      rc_.bit(is_match_[state_][ps], 1);
      rc_.bit(is_rep_[state_], 0);
      length(match_length_, 2, ps);
      distance(0xFFFFFFFFu, 2);
    }
    return rc_.finish();
  }

private:
  uint8_t at(size_t i) const { return static_cast<uint8_t>(data_[i]); }
  unsigned pos_state() const { return static_cast<unsigned>(pos_) & ((1u << p_.pb) - 1); }

  // Length of the match at distance (zero-based) `back` from here.
  unsigned match_length(uint32_t back) const {
    // A zero-based distance must be below pos_ to reach existing data; at position 0 this also
    // rejects the initial zeros of reps_.
    if (back >= pos_ || back >= p_.dictionary_size)
      return 0;
    size_t from = pos_ - back - 1;
    unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, data_.size() - pos_));
    unsigned n = 0;
    // The source may run past pos_ into the bytes being matched, as a decoder copies byte by byte:
    // back 0 covers a run of one letter.
    while (n < limit && data_[from + n] == data_[pos_ + n])
      ++n;
    return n;
  }

  void step() {
    unsigned best_rep = 0, best_rep_length = 0;
    for (unsigned i = 0; i < 4; ++i) {
      unsigned n = match_length(reps_[i]);
      if (n > best_rep_length) {
        best_rep = i;
        best_rep_length = n;
      }
    }
    uint32_t best_distance = 0;
    unsigned best_length = 0;
    if (pos_ + 1 < data_.size()) {
      for (size_t candidate : recent_[pair_key(pos_)]) {
        unsigned n = match_length(static_cast<uint32_t>(pos_ - candidate - 1));
        if (n > best_length) {
          best_length = n;
          best_distance = static_cast<uint32_t>(pos_ - candidate - 1);
        }
      }
    }
    unsigned ps = pos_state();
    // A repeat sends no distance, so it wins even when one byte shorter: 5 beats a plain 6 but not
    // a plain 7.
    if (best_rep_length >= 2 && best_rep_length + 1 >= best_length) {
      rc_.bit(is_match_[state_][ps], 1);
      rc_.bit(is_rep_[state_], 1);
      if (best_rep == 0) {
        rc_.bit(is_rep_g0_[state_], 0);
        rc_.bit(is_rep0_long_[state_][ps], 1);
      } else {
        rc_.bit(is_rep_g0_[state_], 1);
        rc_.bit(is_rep_g1_[state_], best_rep != 1);
        if (best_rep != 1)
          rc_.bit(is_rep_g2_[state_], best_rep != 2);
        uint32_t d = reps_[best_rep];
        for (unsigned i = best_rep; i > 0; --i)
          reps_[i] = reps_[i - 1];
        reps_[0] = d;
      }
      length(rep_length_, best_rep_length, ps);
      state_ = state_ < 7 ? 8 : 11;
      advance(best_rep_length);
    } else if (best_length >= 2) {
      rc_.bit(is_match_[state_][ps], 1);
      rc_.bit(is_rep_[state_], 0);
      length(match_length_, best_length, ps);
      distance(best_distance, best_length);
      reps_[3] = reps_[2];
      reps_[2] = reps_[1];
      reps_[1] = reps_[0];
      reps_[0] = best_distance;
      state_ = state_ < 7 ? 7 : 10;
      advance(best_length);
    } else if (best_rep == 0 && best_rep_length == 1) {
      rc_.bit(is_match_[state_][ps], 1);
      rc_.bit(is_rep_[state_], 1);
      rc_.bit(is_rep_g0_[state_], 0);
      rc_.bit(is_rep0_long_[state_][ps], 0);
      state_ = state_ < 7 ? 9 : 11;
      advance(1);
    } else {
      rc_.bit(is_match_[state_][ps], 0);
      literal();
      // States from 7 up mean that the last packet was a match or a repeat. Literals then lead
      // from 7 to 4, 1 and 0, or from 11 to 5, 2 and 0.
      state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
      advance(1);
    }
  }

  void literal() {
    unsigned previous = pos_ > 0 ? at(pos_ - 1) : 0;
    unsigned position_bits = static_cast<unsigned>(pos_) & ((1u << p_.lp) - 1);
    // Picks one of 2^(lc + lp) tables of 0x300 entries: with lc 3 and lp 0, a previous byte 0x61
    // gives 0x61 >> 5 = 3, so the table starts at 0x900.
    Probability *probs =
        literals_.data() + 0x300 * ((position_bits << p_.lc) + (previous >> (8 - p_.lc)));
    unsigned byte = at(pos_);
    unsigned symbol = 1;
    // Right after a match, the byte at distance reps_[0] helps to predict this one. Its bits
    // choose between the table's parts at 0x100 and 0x200 up to and including the first bit that
    // differs: for 0x41 against 0x61 that is bit 5, and the last five bits use the plain part.
    bool matched = state_ >= 7;
    unsigned match_byte = matched ? at(pos_ - reps_[0] - 1) : 0;
    for (unsigned i = 8; i-- > 0;) {
      unsigned b = (byte >> i) & 1;
      if (matched) {
        unsigned match_bit = (match_byte >> i) & 1;
        rc_.bit(probs[((1 + match_bit) << 8) + symbol], b);
        matched = match_bit == b;
      } else {
        rc_.bit(probs[symbol], b);
      }
      symbol = (symbol << 1) | b;
    }
  }

  void length(LengthModel &model, unsigned n, unsigned ps) {
    // n must be at least 2. The low tree covers 2 to 9, mid 10 to 17 and high 18 to 273: length 20
    // becomes 18 and goes to high as 2.
    n -= 2;
    if (n < 8) {
      rc_.bit(model.choice, 0);
      rc_.tree(model.low[ps].data(), 3, n);
    } else if (n < 16) {
      rc_.bit(model.choice, 1);
      rc_.bit(model.choice2, 0);
      rc_.tree(model.mid[ps].data(), 3, n - 8);
    } else {
      rc_.bit(model.choice, 1);
      rc_.bit(model.choice2, 1);
      rc_.tree(model.high.data(), 8, n - 16);
    }
  }

  void distance(uint32_t d, unsigned n) {
    unsigned length_state = std::min(n - 2, 3u);
    unsigned slot;
    if (d < 4) {
      slot = d;
    } else {
      unsigned top = 31;
      while (!((d >> top) & 1))
        --top;
      // The slot holds the place of the top bit and the bit after it: 100 (1100100) has top 6 and
      // next bit 1, so slot 13.
      slot = 2 * top + ((d >> (top - 1)) & 1);
    }
    rc_.tree(slot_[length_state].data(), 6, slot);
    if (slot < 4)
      return;
    unsigned direct = (slot >> 1) - 1;
    // Distance 100 leaves 100 - (3 << 5) = 4, sent in five modelled bits. From slot 14 on, only
    // the last four bits are modelled: 200 has slot 15 and leaves 8, sent as two direct zero bits
    // and align value 8.
    uint32_t reduced = d - ((2u | (slot & 1)) << direct);
    if (slot < 14) {
      rc_.reverse_tree(special_[slot - 4].data(), direct, reduced);
    } else {
      rc_.direct(direct - 4, reduced >> 4);
      rc_.reverse_tree(align_.data(), 4, reduced & 15);
    }
  }

  size_t pair_key(size_t i) const { return at(i) | static_cast<size_t>(at(i + 1)) << 8; }

  // Enters the positions inside a match too, so that later matches can start there. A position is
  // entered only once it is coded: step would otherwise meet its own position as a candidate, and
  // the distance would wrap around.
  void advance(unsigned n) {
    for (unsigned i = 0; i < n; ++i, ++pos_) {
      if (pos_ + 1 < data_.size()) {
        std::vector<size_t> &list = recent_[pair_key(pos_)];
        if (list.size() == kCandidates)
          list.erase(list.begin());
        list.push_back(pos_);
      }
    }
  }

  const std::string &data_;
  NCompress::NLZMA::lzma1_properties p_;
  RangeEncoder rc_;
  size_t pos_ = 0;
  unsigned state_ = 0;
  uint32_t reps_[4] = {0, 0, 0, 0};
  std::unordered_map<size_t, std::vector<size_t>> recent_;

  std::vector<Probability> literals_;
  std::array<std::array<Probability, 16>, 12> is_match_, is_rep0_long_;
  std::array<Probability, 12> is_rep_, is_rep_g0_, is_rep_g1_, is_rep_g2_;
  std::array<std::array<Probability, 64>, 4> slot_;
  std::array<std::array<Probability, 32>, 10> special_;
  std::array<Probability, 16> align_;
  LengthModel match_length_, rep_length_;
};

} // namespace

// The values are not checked here: lc must stay within 8, because literal shifts by 8 - lc, and pb
// within 4, because the tables have 16 entries per position state.
NCompress::NLZMA::lzma1_properties stream_properties(unsigned lc, unsigned lp, unsigned pb,
                                                     uint32_t dictionary) {
  NCompress::NLZMA::lzma1_properties p;
  p.lc = lc;
  p.lp = lp;
  p.pb = pb;
  p.dictionary_size = dictionary;
  return p;
}

// For example, lc 3, lp 0 and pb 2 give (2 * 5 + 0) * 9 + 3 = 93, which is 0x5D.
uint8_t properties_byte(const NCompress::NLZMA::lzma1_properties &properties) {
  return static_cast<uint8_t>((properties.pb * 5 + properties.lp) * 9 + properties.lc);
}

std::string encode_test_stream(const std::string &data,
                               const NCompress::NLZMA::lzma1_properties &properties,
                               StreamEnd end) {
  return TestEncoder(data, properties).encode(end != StreamEnd::stored_size);
}

std::string make_test_file(const std::string &data,
                           const NCompress::NLZMA::lzma1_properties &properties, StreamEnd end) {
  std::string file(1, static_cast<char>(properties_byte(properties)));
  for (int i = 0; i < 4; ++i)
    file.push_back(static_cast<char>(properties.dictionary_size >> (8 * i)));
  uint64_t size = end == StreamEnd::end_marker ? UINT64_MAX : data.size();
  for (int i = 0; i < 8; ++i)
    file.push_back(static_cast<char>(size >> (8 * i)));
  return file + encode_test_stream(data, properties, end);
}

} // namespace testing_support
