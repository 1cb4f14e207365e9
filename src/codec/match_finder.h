// Match finders of the encoder: for each position of the input, the earlier
// strings that the bytes there repeat, found through hash chains (hc3, hc4) or
// binary trees (bt2, bt3, bt4) over a sliding window.
//
// A finder is fed every position exactly once, in increasing order, through
// find (which reports matches) or skip (which only records the position). It
// keeps no copy of the input: the caller keeps the last `window` bytes before
// the current one readable, and may move its buffer between calls.
#pragma once

#include <cstdint>
#include <vector>

namespace lzma1 {

enum class match_finder_kind { hc3, hc4, bt2, bt3, bt4 };

// A match at the current position: `length` bytes equal to those `distance`
// bytes back (distance >= 1).
struct match_candidate {
  uint32_t length;
  uint32_t distance;
};

struct match_finder_settings {
  match_finder_kind kind;
  // The farthest distance a match may have, in bytes.
  uint32_t window;
  // A match this long ends the search (2..273; below the kind's hashed bytes
  // it is raised to them).
  uint32_t nice_length;
  // How many candidates one search examines at the most; 0: the kind's
  // default for the nice length.
  uint32_t depth;
};

// The most matches one find may report: one per length from 2 to 273.
constexpr uint32_t kMaxMatchCandidates = 274;

class match_finder {
public:
  // Allocates the tables. Throws std::bad_alloc when there is no memory.
  // The stored positions are moved down whenever they reach
  // `position_limit`; tests lower it to see that done often.
  explicit match_finder(const match_finder_settings &settings, uint32_t position_limit = UINT32_MAX);

  // `cur` points at the byte at absolute position `pos`; bytes
  // cur[-window .. avail) are valid. Records the position and writes to `out`
  // the matches there, of strictly increasing length, each with the smallest
  // distance found for its length, lengths >= 2, the longest capped at
  // min(nice_length, avail, 273). Returns their count (at most
  // kMaxMatchCandidates). With fewer bytes left than the kind hashes, it
  // reports nothing and records nothing.
  uint32_t find(const uint8_t *cur, uint64_t pos, uint32_t avail, match_candidate *out);

  // Records the position like find, reporting nothing.
  void skip(const uint8_t *cur, uint64_t pos, uint32_t avail);

  // Records `count` positions from `pos` on, as skip would one by one: `cur`
  // points at the byte at `pos`, and the bytes before cur + `readable` are
  // valid (each position's avail is what of them lies ahead of it, at most
  // 273).
  void skip_run(const uint8_t *cur, uint64_t pos, uint64_t count, uint64_t readable);

  // The bytes a finder of these settings allocates.
  static uint64_t memory_usage(const match_finder_settings &settings);

  // The depth that depth 0 stands for, for this kind and nice length.
  static uint32_t default_depth(match_finder_kind kind, uint32_t nice_length);

  // The nice length in effect (the setting, raised to the kind's hashed
  // bytes and capped at 273).
  uint32_t nice_length() const { return nice_; }

private:
  // The binary trees' search (bt2, bt3, bt4); Report: list the matches, or
  // only insert the position.
  template <match_finder_kind Kind, bool Report>
  uint32_t search(const uint8_t *cur, uint32_t avail, match_candidate *out);
  // The hash chains' search (hc3, hc4) at the position just recorded, and
  // their run of skips; Prefetch: fetch the next position's head early.
  template <match_finder_kind Kind, bool Prefetch>
  uint32_t chain_find(const uint8_t *cur, uint32_t avail, match_candidate *out);
  template <match_finder_kind Kind, bool Prefetch>
  void chain_skip_run(const uint8_t *cur, uint64_t count, uint64_t readable);
  // Brings the position counter back below 2^32 by moving every stored
  // position down by the same amount; positions older than the window go.
  void rebase();
  void advance(uint64_t pos);

  match_finder_kind kind_;
  uint32_t window_;
  uint32_t nice_;
  uint32_t depth_;
  // The bytes the kind hashes: positions with fewer ahead are not recorded.
  uint32_t hashed_;
  // Slots of the chains or trees: the window and the current position.
  uint32_t cyclic_size_;
  uint32_t cyclic_index_ = 0;
  // The current position as the tables store it. Stored 0 means empty: the
  // counter starts beyond the window, so that an empty slot is never near.
  uint32_t stored_pos_;
  bool started_ = false;
  uint64_t next_pos_ = 0;
  uint32_t position_limit_;
  // Bits of the hash that heads the chains or trees (bt2: 2 bytes taken as
  // they are).
  uint32_t head_bits_;
  // The tables of hashed prefixes: 2 bytes, 3 bytes and (hc4, bt4) 4 bytes,
  // each the most recent position of a hash; bt2 hashes 2 bytes only, hc3 and
  // bt3 2 and 3.
  std::vector<uint32_t> hash2_;
  std::vector<uint32_t> hash3_;
  std::vector<uint32_t> hash4_;
  // Chains: one older position per slot. Trees: two children per slot.
  std::vector<uint32_t> links_;
};

}  // namespace lzma1
