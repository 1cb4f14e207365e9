// The match finders against a brute-force search: every reported match is
// real, lengths strictly increase, and with a search deep enough the longest
// is the true longest (chains also give its nearest distance). Moving the
// stored positions down changes nothing that a finder reports.
#include "codec/match_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using lzma1::match_candidate;
using lzma1::match_finder;
using lzma1::match_finder_kind;
using lzma1::match_finder_settings;

const char *name_of(match_finder_kind kind) {
  switch (kind) {
  case match_finder_kind::hc3:
    return "hc3";
  case match_finder_kind::hc4:
    return "hc4";
  case match_finder_kind::bt2:
    return "bt2";
  case match_finder_kind::bt3:
    return "bt3";
  case match_finder_kind::bt4:
    break;
  }
  return "bt4";
}

uint32_t hashed_bytes(match_finder_kind kind) {
  if (kind == match_finder_kind::bt2)
    return 2;
  if (kind == match_finder_kind::hc3 || kind == match_finder_kind::bt3)
    return 3;
  return 4;
}

bool is_chain(match_finder_kind kind) { return kind == match_finder_kind::hc3 || kind == match_finder_kind::hc4; }

// Random bytes over a small alphabet: many short matches.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(size);
  for (uint8_t &byte : data)
    byte = static_cast<uint8_t>("abcd"[rng() % 4]);
  return data;
}

// Copies of earlier stretches, near and far, with a few changed bytes and
// runs of one byte: long matches, many of them of equal length.
std::vector<uint8_t> repetitive_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data;
  data.reserve(size);
  while (data.size() < size) {
    const uint32_t choice = rng() % 8;
    const size_t piece = 1 + rng() % 600;
    if (data.size() < 16 || choice == 0) {
      for (size_t i = 0; i < piece; ++i)
        data.push_back(static_cast<uint8_t>(rng()));
    } else if (choice == 1) {
      data.insert(data.end(), piece, static_cast<uint8_t>(rng() % 3));
    } else {
      const size_t distance = 1 + rng() % std::min<size_t>(data.size(), choice < 5 ? 64 : 100000);
      for (size_t i = 0; i < piece; ++i)
        data.push_back(rng() % 97 == 0 ? static_cast<uint8_t>(rng()) : data[data.size() - distance]);
    }
  }
  data.resize(size);
  return data;
}

uint32_t common_length(const uint8_t *a, const uint8_t *b, uint32_t limit) {
  uint32_t len = 0;
  while (len < limit && a[len] == b[len])
    ++len;
  return len;
}

struct finder_case {
  match_finder_kind kind;
  uint32_t window;
  uint32_t nice;
  // 0: the default; large: deep enough to see every candidate.
  uint32_t depth;
};

std::string case_name(const finder_case &c) {
  return std::string(name_of(c.kind)) + " window " + std::to_string(c.window) + " nice " + std::to_string(c.nice) +
         " depth " + std::to_string(c.depth);
}

constexpr uint32_t kDeep = 1u << 20;

// Runs one finder over `data`, calling find at most positions and skip at the
// others, and checks every report against the bytes. `lowered` runs a second
// finder whose stored positions are moved down every few thousand positions
// and which skips a run of positions in one call, and expects the very same
// reports.
void check_finder(const finder_case &c, const std::vector<uint8_t> &data, uint32_t seed) {
  SCOPED_TRACE(case_name(c));
  const match_finder_settings settings{c.kind, c.window, c.nice, c.depth};
  match_finder finder(settings);
  match_finder lowered(settings, c.window + 3000);
  const uint32_t nice = finder.nice_length();
  ASSERT_GE(nice, hashed_bytes(c.kind));
  ASSERT_LE(nice, 273u);
  std::mt19937 rng(seed);
  std::vector<match_candidate> out(lzma1::kMaxMatchCandidates);
  std::vector<match_candidate> out_lowered(lzma1::kMaxMatchCandidates);
  uint64_t reported = 0;
  for (size_t pos = 0; pos < data.size(); ++pos) {
    const uint8_t *cur = data.data() + pos;
    const uint32_t avail = static_cast<uint32_t>(data.size() - pos);
    if (rng() % 4 == 0) {
      // Now and then a run of skips: one by one for the one finder, at once
      // for the other, which must come out of it the same.
      const size_t run = rng() % 32 == 0 ? std::min<size_t>(2 + rng() % 24, data.size() - pos) : 1;
      for (size_t i = 0; i < run; ++i)
        finder.skip(cur + i, pos + i, static_cast<uint32_t>(std::min<size_t>(avail - i, 273)));
      if (run == 1)
        lowered.skip(cur, pos, avail);
      else
        lowered.skip_run(cur, pos, run, avail);
      pos += run - 1;
      continue;
    }
    const uint32_t count = finder.find(cur, pos, avail, out.data());
    const uint32_t count_lowered = lowered.find(cur, pos, avail, out_lowered.data());
    ASSERT_EQ(count, count_lowered) << "at " << pos;
    ASSERT_LE(count, lzma1::kMaxMatchCandidates);
    if (avail < hashed_bytes(c.kind)) {
      ASSERT_EQ(count, 0u);
    }
    const uint32_t limit = std::min({nice, avail, 273u});
    for (uint32_t i = 0; i < count; ++i) {
      const match_candidate m = out[i];
      ASSERT_EQ(m.length, out_lowered[i].length) << "at " << pos;
      ASSERT_EQ(m.distance, out_lowered[i].distance) << "at " << pos;
      ASSERT_GE(m.length, 2u) << "at " << pos;
      ASSERT_LE(m.length, limit) << "at " << pos;
      ASSERT_GE(m.distance, 1u) << "at " << pos;
      ASSERT_LE(m.distance, std::min<uint64_t>(c.window, pos)) << "at " << pos;
      ASSERT_EQ(std::memcmp(cur - m.distance, cur, m.length), 0) << "at " << pos << " length " << m.length
                                                                 << " distance " << m.distance;
      if (i > 0) {
        ASSERT_GT(m.length, out[i - 1].length) << "at " << pos;
      }
    }
    reported += count;
    if (c.depth != kDeep)
      continue;
    // The true longest match within the window, and its nearest distance.
    uint32_t longest = 0;
    uint32_t nearest = 0;
    const uint32_t farthest = static_cast<uint32_t>(std::min<uint64_t>(c.window, pos));
    for (uint32_t d = 1; d <= farthest && longest < limit; ++d) {
      const uint32_t len = common_length(cur - d, cur, limit);
      if (len > longest) {
        longest = len;
        nearest = d;
      }
    }
    // Shorter than the hashed bytes, only the nearest such string is looked
    // at, through a table that may hold another string's position.
    if (longest < hashed_bytes(c.kind) || avail < hashed_bytes(c.kind))
      continue;
    ASSERT_GT(count, 0u) << "at " << pos;
    ASSERT_EQ(out[count - 1].length, longest) << "at " << pos;
    if (is_chain(c.kind)) {
      ASSERT_EQ(out[count - 1].distance, nearest) << "at " << pos;
      // No nearer string is as long as any reported length.
      for (uint32_t i = 0; i < count; ++i)
        for (uint32_t d = 1; d < out[i].distance; ++d)
          ASSERT_LT(common_length(cur - d, cur, limit), out[i].length)
              << "at " << pos << " distance " << d << " beats " << out[i].distance;
    }
  }
  // Enough to have tested something, where the window leaves many matches.
  if (c.window >= 1024) {
    EXPECT_GT(reported, data.size() / 4);
  }
}

const match_finder_kind kKinds[] = {match_finder_kind::hc3, match_finder_kind::hc4, match_finder_kind::bt2,
                                    match_finder_kind::bt3, match_finder_kind::bt4};

std::vector<finder_case> deep_cases() {
  std::vector<finder_case> cases;
  for (match_finder_kind kind : kKinds)
    for (uint32_t nice : {2u, 5u, 32u, 273u})
      cases.push_back({kind, 1024, nice, kDeep});
  return cases;
}

std::vector<finder_case> default_cases() {
  std::vector<finder_case> cases;
  for (match_finder_kind kind : kKinds)
    for (uint32_t nice : {8u, 64u, 273u})
      for (uint32_t depth : {0u, 1u, 3u})
        cases.push_back({kind, 4096, nice, depth});
  return cases;
}

TEST(MatchFinder, DeepSearchFindsTheLongestInRandomData) {
  const std::vector<uint8_t> data = random_bytes(12000, 1);
  for (const finder_case &c : deep_cases())
    check_finder(c, data, 11);
}

TEST(MatchFinder, DeepSearchFindsTheLongestInRepetitiveData) {
  const std::vector<uint8_t> data = repetitive_bytes(12000, 2);
  for (const finder_case &c : deep_cases())
    check_finder(c, data, 12);
}

TEST(MatchFinder, LimitedSearchReportsOnlyRealMatches) {
  for (uint32_t seed = 0; seed < 3; ++seed) {
    const std::vector<uint8_t> data = seed == 0 ? random_bytes(40000, 3) : repetitive_bytes(40000, 3 + seed);
    for (const finder_case &c : default_cases())
      check_finder(c, data, 20 + seed);
  }
}

TEST(MatchFinder, WindowOfOneByteAndRunsOfOneByte) {
  const std::vector<uint8_t> zeros(5000, 0);
  for (match_finder_kind kind : kKinds)
    for (uint32_t window : {1u, 2u, 300u}) {
      check_finder({kind, window, 273, kDeep}, zeros, 30);
      check_finder({kind, window, 16, 0}, repetitive_bytes(5000, 31), 31);
    }
}

TEST(MatchFinder, MemoryUsageCountsTheTables) {
  for (match_finder_kind kind : kKinds) {
    const match_finder_settings small{kind, 1u << 16, 32, 0};
    const match_finder_settings large{kind, 1u << 24, 32, 0};
    const uint64_t links = is_chain(kind) ? 4 : 8;
    EXPECT_GE(match_finder::memory_usage(small), links * (1u << 16)) << name_of(kind);
    EXPECT_GE(match_finder::memory_usage(large), links * (1u << 24)) << name_of(kind);
    EXPECT_LE(match_finder::memory_usage(large), links * (1u << 24) + 4 * ((1u << 23) + (1u << 17))) << name_of(kind);
  }
}

}  // namespace
