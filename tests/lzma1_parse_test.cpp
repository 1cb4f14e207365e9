// The parsers: their items cover the block exactly, every match and repeat
// repeats real bytes within the dictionary, the parse depends only on the
// bytes and the settings, and the items, range-coded in order by one model
// across blocks, decode to the input with both the own and the library's
// decoder.
#include "codec/lzma1_parse.h"
#include "codec/range_encoder.h"
#include "support/engine_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using lzma1::coded_item;
using lzma1::match_finder_kind;
using lzma1::parse_mode;
using lzma1::parse_settings;

// Text-like bytes: words from a small vocabulary, now and then a number.
std::string text_bytes(size_t size, uint32_t seed) {
  static const char *const kWords[] = {"the ", "match ", "finder ", "window ", "of ", "a ", "parse ",
                                       "literal ", "repeat ", "\n", "distance ", "price ", "and ", "to "};
  std::mt19937 rng(seed);
  std::string data;
  while (data.size() < size) {
    if (rng() % 16 == 0)
      data += std::to_string(rng() % 100000);
    data += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  }
  data.resize(size);
  return data;
}

// Stretches copied from near and far, runs, and random bytes: every kind of
// item, repeats among them.
std::string mixed_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string data;
  while (data.size() < size) {
    const uint32_t choice = static_cast<uint32_t>(rng() % 6);
    const size_t piece = 1 + rng() % 300;
    if (data.size() < 8 || choice == 0) {
      for (size_t i = 0; i < piece; ++i)
        data.push_back(static_cast<char>(rng()));
    } else if (choice == 1) {
      data.append(piece, static_cast<char>(rng() % 4));
    } else {
      // Recent distances again, as structured data has them.
      const size_t distance = 1 + (choice == 2 ? rng() % 8 * 4 : rng() % std::min<size_t>(data.size(), 70000));
      for (size_t i = 0; i < piece; ++i) {
        const size_t from = data.size() >= distance ? data.size() - distance : 0;
        data.push_back(rng() % 50 == 0 ? static_cast<char>(rng()) : data[from]);
      }
    }
  }
  data.resize(size);
  return data;
}

std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (char &c : data)
    c = static_cast<char>(rng());
  return data;
}

const uint8_t *bytes_of(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Parses `data` in blocks of `block` bytes, each over up to `priming` bytes
// before it, and checks each block's items as they come.
std::vector<coded_item> parse_in_blocks(const parse_settings &s, const std::string &data, uint64_t block,
                                        uint64_t priming) {
  std::vector<coded_item> items;
  const uint8_t *bytes = bytes_of(data);
  for (uint64_t begin = 0; begin < data.size() || begin == 0; begin += block) {
    const uint64_t end = std::min<uint64_t>(begin + block, data.size());
    const uint64_t prime_begin = begin > priming ? begin - priming : 0;
    const uint64_t data_end = std::min<uint64_t>(end + lzma1::kMatchLengthMax, data.size());
    const size_t first = items.size();
    lzma1::parse_block(s, bytes, begin, end, prime_begin, data_end, items);
    uint64_t pos = begin;
    for (size_t i = first; i < items.size(); ++i) {
      const coded_item item = items[i];
      EXPECT_GE(item.length, 1u);
      EXPECT_LE(item.length, lzma1::kMatchLengthMax);
      EXPECT_LE(pos + item.length, end);
      if (item.length >= 2 || item.distance != 0) {
        EXPECT_GE(item.distance, 1u);
        EXPECT_LE(item.distance, s.dictionary);
        EXPECT_LE(item.distance, pos - prime_begin) << "at " << pos;
        if (item.distance >= 1 && item.distance <= pos && pos + item.length <= data.size()) {
          EXPECT_EQ(data.compare(pos, item.length, data, pos - item.distance, item.length), 0)
              << "at " << pos << " length " << item.length << " distance " << item.distance;
        }
      }
      if (testing::Test::HasFailure())
        return items;
      pos += item.length;
    }
    EXPECT_EQ(pos, end);
    if (end == data.size())
      break;
  }
  return items;
}

// The items coded in order by one model, as a raw stream.
std::string code_items(const parse_settings &s, const std::string &data, const std::vector<coded_item> &items,
                       bool end_marker) {
  lzma1::encoder_model model;
  model.start(s.model);
  lzma1::RangeEncoder coder;
  uint64_t pos = 0;
  for (const coded_item &item : items) {
    lzma1::code_item(model, coder, item, bytes_of(data) + pos, pos);
    pos += item.length;
  }
  if (end_marker)
    lzma1::code_end_marker(model, coder, pos);
  coder.flush();
  return std::string(coder.output().begin(), coder.output().end());
}

struct parse_case {
  parse_mode mode;
  match_finder_kind finder;
  unsigned lc, lp, pb;
  uint32_t dictionary;
  uint32_t nice;
  uint32_t depth;
};

std::string case_name(const parse_case &c) {
  static const char *const kFinders[] = {"hc3", "hc4", "bt2", "bt3", "bt4"};
  return std::string(c.mode == parse_mode::fast ? "fast" : "normal") + " " +
         kFinders[static_cast<int>(c.finder)] + " lc" + std::to_string(c.lc) + " lp" + std::to_string(c.lp) +
         " pb" + std::to_string(c.pb) + " dict " + std::to_string(c.dictionary) + " nice " +
         std::to_string(c.nice) + " depth " + std::to_string(c.depth);
}

parse_settings settings_of(const parse_case &c) {
  parse_settings s;
  s.model.lc = c.lc;
  s.model.lp = c.lp;
  s.model.pb = c.pb;
  s.dictionary = c.dictionary;
  s.finder = c.finder;
  s.mode = c.mode;
  s.nice_length = c.nice;
  s.depth = c.depth;
  return s;
}

// Parses, codes and decodes `data` with both decoders; returns the stream.
std::string round_trip(const parse_case &c, const std::string &data, uint64_t block, uint64_t priming,
                       bool end_marker) {
  SCOPED_TRACE(case_name(c) + " size " + std::to_string(data.size()) + " block " + std::to_string(block));
  const parse_settings s = settings_of(c);
  const std::vector<coded_item> items = parse_in_blocks(s, data, block, priming);
  if (testing::Test::HasFailure())
    return {};
  const std::string stream = code_items(s, data, items, end_marker);
  testing_support::Lzma1Properties props;
  props.lc = c.lc;
  props.lp = c.lp;
  props.pb = c.pb;
  props.dictionary_size = c.dictionary;
  const uint64_t stored = end_marker ? testing_support::kUnknownSize : data.size();
  const testing_support::EngineRun own = testing_support::run_own_engine(props, stored, stream);
  EXPECT_EQ(own.outcome, testing_support::RunOutcome::ended);
  EXPECT_TRUE(own.output == data) << "own decoder";
  if (c.lc + c.lp <= 4) {
    const testing_support::EngineRun library = testing_support::run_library_engine(props, stored, stream);
    EXPECT_EQ(library.outcome, testing_support::RunOutcome::ended);
    EXPECT_TRUE(library.output == data) << "library decoder";
  }
  return stream;
}

const match_finder_kind kFinders[] = {match_finder_kind::hc3, match_finder_kind::hc4, match_finder_kind::bt2,
                                      match_finder_kind::bt3, match_finder_kind::bt4};

TEST(Parse, EveryFinderAndModeRoundTrips) {
  const std::string data = mixed_bytes(150000, 1) + text_bytes(60000, 2) + random_bytes(3000, 3);
  for (parse_mode mode : {parse_mode::fast, parse_mode::normal})
    for (match_finder_kind finder : kFinders)
      for (uint32_t nice : {2u, 16u, 273u}) {
        const parse_case c{mode, finder, 3, 0, 2, 1u << 16, nice, 0};
        round_trip(c, data, data.size(), 0, false);
      }
}

// Copies of one block, each with a few bytes changed: repeats of every length
// around the nice length, on both sides of the nice length from which such a
// repeat ends the look-ahead at once, whole and in blocks.
TEST(Parse, LongSlightlyChangedRepetitionsRoundTrip) {
  const std::string block = random_bytes(4000, 11);
  std::mt19937 rng(12);
  std::string data;
  while (data.size() < 100000) {
    std::string copy = block;
    for (int k = 0; k < 25; ++k)
      copy[rng() % copy.size()] = static_cast<char>(rng());
    data += copy;
  }
  for (uint32_t nice : {64u, 127u, 128u}) {
    const parse_case c{parse_mode::normal, match_finder_kind::bt4, 3, 0, 2, 1u << 16, nice, 0};
    const size_t whole = round_trip(c, data, data.size(), 0, false).size();
    round_trip(c, data, 30000, 1u << 16, true);
    // The repetitions are found: far below the input.
    EXPECT_LT(whole, data.size() / 10) << "nice " << nice;
  }
}

TEST(Parse, LiteralAndPositionSettingsRoundTrip) {
  const std::string data = text_bytes(40000, 4) + mixed_bytes(40000, 5);
  const unsigned settings[][3] = {{0, 0, 0}, {8, 0, 0}, {0, 4, 4}, {4, 0, 2}, {1, 3, 1}, {3, 1, 3}, {8, 4, 4},
                                  {2, 2, 0}, {5, 0, 4}};
  for (parse_mode mode : {parse_mode::fast, parse_mode::normal})
    for (const auto &lcp : settings) {
      const parse_case c{mode, match_finder_kind::bt4, lcp[0], lcp[1], lcp[2], 1u << 20, 64, 0};
      round_trip(c, data, data.size(), 0, mode == parse_mode::normal);
    }
}

TEST(Parse, BlocksOverTheirPrimingRoundTripAsOneStream) {
  const std::string data = mixed_bytes(120000, 6) + text_bytes(30000, 7);
  for (parse_mode mode : {parse_mode::fast, parse_mode::normal})
    for (match_finder_kind finder : {match_finder_kind::hc4, match_finder_kind::bt4})
      for (uint64_t block : {1ull, 7ull, 4096ull, 50000ull})
        for (uint64_t priming : {0ull, 1000ull, 1ull << 16}) {
          if (block < 4096 && priming > 0)
            continue;
          const std::string part = block < 100 ? data.substr(0, 3000) : data;
          const parse_case c{mode, finder, 3, 0, 2, 1u << 16, 32, 0};
          round_trip(c, part, block, priming, block == 7);
        }
}

TEST(Parse, TinyInputsAndTinyDictionaries) {
  for (parse_mode mode : {parse_mode::fast, parse_mode::normal})
    for (match_finder_kind finder : kFinders)
      for (uint32_t dictionary : {1u, 4096u})
        for (size_t size : {0, 1, 2, 3, 4, 5, 9, 300, 5000}) {
          const parse_case c{mode, finder, 3, 0, 2, dictionary, 273, 0};
          round_trip(c, mixed_bytes(size, static_cast<uint32_t>(size)), 100000, 0, size % 2 == 0);
          round_trip(c, std::string(size, 'z'), 100000, 0, false);
        }
}

TEST(Parse, DependsOnlyOnTheBytesAndTheSettings) {
  const std::string data = mixed_bytes(80000, 8);
  for (parse_mode mode : {parse_mode::fast, parse_mode::normal}) {
    const parse_settings s = settings_of({mode, match_finder_kind::bt4, 3, 0, 2, 1u << 15, 64, 0});
    std::vector<coded_item> first;
    std::vector<coded_item> second;
    lzma1::parse_block(s, bytes_of(data), 40000, 70000, 10000, 70273, first);
    // The same block, the bytes copied elsewhere, parsed after another.
    const std::string copy = data;
    lzma1::parse_block(s, bytes_of(copy), 0, 40000, 0, 40273, second);
    second.clear();
    lzma1::parse_block(s, bytes_of(copy), 40000, 70000, 10000, 70273, second);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
      ASSERT_EQ(first[i].length, second[i].length) << i;
      ASSERT_EQ(first[i].distance, second[i].distance) << i;
    }
  }
}

// Takes the items in the pieces the parse hands over.
class piece_sink : public lzma1::item_sink {
public:
  void take(const coded_item *items, size_t count) override {
    EXPECT_GT(count, 0u);
    pieces.push_back(count);
    got.insert(got.end(), items, items + count);
  }
  std::vector<coded_item> got;
  std::vector<size_t> pieces;
};

TEST(Parse, SinkGetsTheSameItemsInPieces) {
  const std::string data = mixed_bytes(300000, 11) + random_bytes(50000, 12);
  for (parse_mode mode : {parse_mode::fast, parse_mode::normal}) {
    const parse_settings s = settings_of({mode, match_finder_kind::hc4, 3, 0, 2, 1u << 16, 32, 0});
    std::vector<coded_item> whole;
    lzma1::parse_block(s, bytes_of(data), 1000, data.size(), 0, data.size(), whole);
    piece_sink sink;
    lzma1::parse_block(s, bytes_of(data), 1000, data.size(), 0, data.size(), sink);
    EXPECT_GT(sink.pieces.size(), 1u);
    ASSERT_EQ(whole.size(), sink.got.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      ASSERT_EQ(whole[i].length, sink.got[i].length) << i;
      ASSERT_EQ(whole[i].distance, sink.got[i].distance) << i;
    }
  }
}

TEST(Parse, NormalModeIsNoLargerThanFastMode) {
  const std::string data = text_bytes(100000, 9) + mixed_bytes(100000, 10);
  const parse_case fast{parse_mode::fast, match_finder_kind::hc4, 3, 0, 2, 1u << 20, 32, 0};
  const parse_case normal{parse_mode::normal, match_finder_kind::bt4, 3, 0, 2, 1u << 20, 64, 0};
  const size_t fast_size = round_trip(fast, data, data.size(), 0, false).size();
  const size_t normal_size = round_trip(normal, data, data.size(), 0, false).size();
  EXPECT_LT(normal_size, fast_size);
  // Far below the input: the parse finds the repetitions at all.
  EXPECT_LT(fast_size, data.size() / 3);
}

}  // namespace
