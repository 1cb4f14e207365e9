// The own encoder's range coder and model: item sequences of every kind coded
// through code_item and decoded by both decoders, and prices that agree with
// what coding the same items would cost.
#include "codec/lzma1_model.h"
#include "codec/lzma1_prices.h"
#include "codec/range_encoder.h"
#include "support/engine_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using lzma1::coded_item;
using testing_support::EngineRun;
using testing_support::Lzma1Properties;
using testing_support::RunOutcome;

// Bytes and the items that describe them, made together: each item is chosen
// first and the bytes are written to fit it.
struct ItemScript {
  std::vector<uint8_t> data;
  std::vector<coded_item> items;
  uint32_t reps[4] = {1, 1, 1, 1};

  void literal(uint8_t byte) {
    items.push_back({1, 0});
    data.push_back(byte);
  }
  void short_rep() {
    items.push_back({1, reps[0]});
    data.push_back(data[data.size() - reps[0]]);
  }
  // A repeat of `length` bytes from `distance` back (a match, or a rep when
  // the distance is one of the reps).
  void repeat(uint32_t length, uint32_t distance) {
    items.push_back({length, distance});
    for (uint32_t i = 0; i < length; ++i)
      data.push_back(data[data.size() - distance]);
    unsigned found = 4;
    for (unsigned i = 0; i < 4; ++i)
      if (reps[i] == distance) {
        found = i;
        break;
      }
    for (unsigned i = found == 4 ? 3 : found; i > 0; --i)
      reps[i] = reps[i - 1];
    reps[0] = distance;
  }
};

// A script that uses every kind of item, with distances up to the whole
// data and lengths up to the longest.
ItemScript random_script(uint32_t seed, size_t items) {
  std::mt19937 generator(seed);
  auto random = [&] { return static_cast<uint32_t>(generator()); };
  ItemScript s;
  s.literal(static_cast<uint8_t>(random()));
  while (s.items.size() < items) {
    size_t have = s.data.size();
    unsigned kind = random() % 8;
    if (kind <= 2) {
      // Literals from a small alphabet, so that repeats get found later on.
      s.literal(static_cast<uint8_t>('a' + random() % 6));
    } else if (kind == 3) {
      if (s.reps[0] <= have)
        s.short_rep();
    } else if (kind == 4) {
      uint32_t rep = s.reps[random() % 4];
      if (rep <= have)
        s.repeat(2 + random() % 20, rep);
    } else {
      uint32_t length = random() % 4 == 0 ? 2 + random() % 272 : 2 + random() % 12;
      uint32_t distance;
      switch (random() % 3) {
      case 0: distance = 1 + random() % static_cast<uint32_t>(std::min<size_t>(have, 8)); break;
      case 1: distance = 1 + random() % static_cast<uint32_t>(std::min<size_t>(have, 300)); break;
      default: distance = 1 + random() % static_cast<uint32_t>(have); break;
      }
      s.repeat(length, distance);
    }
  }
  return s;
}

std::string encode(const ItemScript &s, const lzma1::model_settings &settings, bool end_marker) {
  lzma1::encoder_model model;
  model.start(settings);
  lzma1::RangeEncoder coder;
  uint64_t pos = 0;
  for (const coded_item &item : s.items) {
    lzma1::code_item(model, coder, item, s.data.data() + pos, pos);
    pos += item.length;
  }
  if (end_marker)
    lzma1::code_end_marker(model, coder, pos);
  coder.flush();
  return std::string(coder.output().begin(), coder.output().end());
}

// The stream decodes to the script's data on the own decoder and, where it
// takes the properties, on the library's.
void expect_decodes(const ItemScript &s, const lzma1::model_settings &settings, bool end_marker,
                    uint32_t dictionary, const std::string &trace) {
  SCOPED_TRACE(trace);
  std::string stream = encode(s, settings, end_marker);
  Lzma1Properties properties;
  properties.lc = settings.lc;
  properties.lp = settings.lp;
  properties.pb = settings.pb;
  properties.dictionary_size = dictionary;
  uint64_t size = end_marker ? testing_support::kUnknownSize : s.data.size();
  std::string expected(s.data.begin(), s.data.end());
  testing_support::Pieces pieces;
  pieces.max_output = expected.size() + 1;
  EngineRun own = testing_support::run_own_engine(properties, size, stream, pieces);
  EXPECT_STREQ(testing_support::outcome_name(own.outcome),
               testing_support::outcome_name(RunOutcome::ended));
  EXPECT_TRUE(own.output == expected);
  EXPECT_EQ(own.consumed, stream.size());
  if (settings.lc + settings.lp <= 4) {
    EngineRun library = testing_support::run_library_engine(properties, size, stream, pieces);
    EXPECT_STREQ(testing_support::outcome_name(library.outcome),
                 testing_support::outcome_name(RunOutcome::ended));
    EXPECT_TRUE(library.output == expected);
    EXPECT_EQ(library.consumed, stream.size());
  }
}

TEST(Lzma1Coder, EveryKindOfItemDecodesWithBothDecoders) {
  for (bool end_marker : {false, true})
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      ItemScript s = random_script(seed, 20000);
      expect_decodes(s, {}, end_marker, 1u << 24,
                     "seed " + std::to_string(seed) + (end_marker ? " end marker" : ""));
    }
}

TEST(Lzma1Coder, EveryLcLpAndPb) {
  ItemScript s = random_script(7, 3000);
  for (unsigned lc = 0; lc <= 8; ++lc)
    for (unsigned lp = 0; lp <= 4; ++lp)
      for (unsigned pb = 0; pb <= 4; ++pb)
        expect_decodes(s, {lc, lp, pb}, (lc + lp + pb) % 2 == 0, 1u << 20,
                       "lc " + std::to_string(lc) + " lp " + std::to_string(lp) + " pb " +
                           std::to_string(pb));
}

TEST(Lzma1Coder, EmptyStreamsAndSingleBytes) {
  ItemScript empty;
  expect_decodes(empty, {}, true, 4096, "empty, end marker");
  expect_decodes(empty, {}, false, 4096, "empty");
  ItemScript one;
  one.literal(0xFF);
  expect_decodes(one, {}, true, 4096, "one byte, end marker");
  expect_decodes(one, {}, false, 4096, "one byte");
}

// Distances in every slot up to 2^24, and runs of 0xFF bytes in the output
// (a carry has to pass through them): long runs of repeats of distance 1
// between far matches.
TEST(Lzma1Coder, FarDistancesAndEveryDistanceSlot) {
  std::mt19937 generator(11);
  auto random = [&] { return static_cast<uint32_t>(generator()); };
  ItemScript s;
  for (int i = 0; i < 64; ++i)
    s.literal(static_cast<uint8_t>(random()));
  for (uint32_t target : {1u << 7, 1u << 10, 1u << 14, 1u << 17, 1u << 20, (1u << 24) - 100}) {
    while (s.data.size() < target + 64) {
      s.repeat(273, 1);
      s.literal(static_cast<uint8_t>(random()));
    }
    for (int i = 0; i < 20; ++i) {
      uint32_t distance = target - random() % (target / 4);
      s.repeat(2 + random() % 8, distance);
      s.literal(static_cast<uint8_t>(random()));
    }
  }
  for (uint32_t distance = 1; distance < 5000; distance = distance * 3 / 2 + 1) {
    s.repeat(3, distance);
    s.literal(static_cast<uint8_t>(random()));
  }
  expect_decodes(s, {}, true, 1u << 24, "far distances");
}

// A sink that sums the table's price of each bit it is given, and one direct
// bit at a time.
struct PricingSink {
  uint64_t price = 0;
  double exact_bits = 0;
  void bit(lzma1::Probability &p, unsigned b) {
    price += lzma1::bit_price(p, b);
    double of_bit = b ? 2048.0 - p : p;
    exact_bits += -std::log2(of_bit / 2048.0);
    lzma1::adapting_sink().bit(p, b);
  }
  void direct_bits(uint32_t, unsigned count) {
    price += count << lzma1::kPriceShift;
    exact_bits += count;
  }
};

TEST(Lzma1Prices, TheBitTableIsMinusLog2OfItsEntrysMiddle) {
  for (unsigned i = 0; i < lzma1::kBitPriceEntries; ++i) {
    double p = (i * 16.0 + 8.0) / 2048.0;
    EXPECT_EQ(lzma1::kBitPrices[i], static_cast<uint32_t>(std::lround(-std::log2(p) * 16)))
        << "entry " << i;
  }
  // Every probability's price is within its entry's interval.
  for (unsigned p = 31; p <= 2017; ++p) {
    lzma1::Probability prob = static_cast<lzma1::Probability>(p);
    for (unsigned b = 0; b < 2; ++b) {
      double of_bit = b ? 2048.0 - p : p;
      unsigned low = static_cast<unsigned>(of_bit) & ~15u;
      double most = -std::log2(std::max(low, 1u) / 2048.0) * 16 + 0.5;
      double least = -std::log2((low + 16) / 2048.0) * 16 - 0.5;
      uint32_t price = lzma1::bit_price(prob, b);
      EXPECT_LE(price, most) << p << " bit " << b;
      EXPECT_GE(price, least) << p << " bit " << b;
    }
  }
}

// After the model has learnt from a script, the price functions give what
// coding each kind of item through the model costs, bit for bit of the table,
// and the table's sum stays near -log2 of the probabilities.
TEST(Lzma1Prices, AgreeWithTheCostOfCodingTheItem) {
  ItemScript s = random_script(3, 6000);
  lzma1::encoder_model model;
  model.start({3, 0, 2});
  lzma1::adapting_sink learn;
  uint64_t pos = 0;
  lzma1::length_prices match_lengths, rep_lengths;
  lzma1::distance_prices distances;
  size_t checked = 0;
  for (const coded_item &item : s.items) {
    const uint8_t *cur = s.data.data() + pos;
    if (pos % 7 == 0) {
      match_lengths.refresh(model.probs.match_length, 4);
      rep_lengths.refresh(model.probs.rep_length, 4);
      distances.refresh(model.probs);
      unsigned state = model.state;
      unsigned pos_state = model.pos_state(pos);
      uint64_t expected;
      if (item.length == 1 && item.distance != 0 && item.distance == model.reps[0]) {
        expected = lzma1::short_rep_price(model, state, pos_state);
      } else if (item.length == 1) {
        unsigned match_byte =
            state >= lzma1::kFirstMatchState ? cur[-static_cast<ptrdiff_t>(model.reps[0])] : 0;
        expected = lzma1::bit0_price(model.probs.is_match[state][pos_state]) +
                   lzma1::literal_price(model, pos, pos > 0 ? cur[-1] : 0, cur[0], match_byte);
      } else if (model.rep_index(item.distance) < 4) {
        expected = lzma1::rep_price(model, model.rep_index(item.distance), state, pos_state) +
                   rep_lengths.get(item.length, pos_state);
      } else {
        expected = lzma1::match_flags_price(model, state, pos_state) +
                   match_lengths.get(item.length, pos_state) +
                   distances.get(item.distance, item.length);
      }
      lzma1::encoder_model copy;
      copy.start(model.settings);
      copy.probs = model.probs;
      std::copy(model.literals.get(), model.literals.get() + model.literal_count,
                copy.literals.get());
      copy.state = model.state;
      std::copy(model.reps, model.reps + 4, copy.reps);
      PricingSink sink;
      lzma1::code_item(copy, sink, item, cur, pos);
      EXPECT_EQ(sink.price, expected) << "item " << checked;
      double bits = static_cast<double>(sink.price) / 16.0;
      EXPECT_NEAR(bits, sink.exact_bits, 0.02 * sink.exact_bits + 0.5) << "item " << checked;
      ++checked;
    }
    lzma1::code_item(model, learn, item, cur, pos);
    pos += item.length;
  }
  EXPECT_GT(checked, 500u);
}

} // namespace
