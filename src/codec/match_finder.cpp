#include "codec/match_finder.h"

#include "codec/encoder_items.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace lzma1 {

namespace {

// The small tables in front of the chain or tree: they find the nearest
// string of 2 or 3 equal bytes, which a chain or tree keyed on more bytes
// does not hold.
constexpr uint32_t kHash2Bits = 10;
constexpr uint32_t kHash3Bits = 16;
// The table that heads the chains or trees: about one entry for two window
// positions, within these bounds.
constexpr uint32_t kHeadMinBits = 16;
constexpr uint32_t kHeadMaxBits = 24;
// Head tables from this size on (1 MiB) are fetched from ahead.
constexpr uint32_t kPrefetchHeadBits = 18;

// The bytes each kind hashes to find its chain or tree.
uint32_t hashed_bytes(match_finder_kind kind) {
  switch (kind) {
  case match_finder_kind::bt2:
    return 2;
  case match_finder_kind::hc3:
  case match_finder_kind::bt3:
    return 3;
  case match_finder_kind::hc4:
  case match_finder_kind::bt4:
    break;
  }
  return 4;
}

bool is_tree(match_finder_kind kind) {
  return kind == match_finder_kind::bt2 || kind == match_finder_kind::bt3 || kind == match_finder_kind::bt4;
}

// Bits of the table that heads the chains or trees, from the window.
uint32_t head_bits(const match_finder_settings &settings) {
  if (settings.kind == match_finder_kind::bt2)
    return 16;
  uint32_t bits = 0;
  while (bits < 31 && (uint64_t{1} << (bits + 1)) <= settings.window)
    ++bits;
  return std::min(std::max(bits, kHeadMinBits + 1) - 1, kHeadMaxBits);
}

struct table_sizes {
  uint32_t hash2;
  uint32_t hash3;
  uint32_t hash4;
  uint64_t links;
};

// Entries of each table: hash2_ holds the 2-byte heads (all of them for bt2),
// hash3_ the 3-byte ones, hash4_ the 4-byte ones; the head of the chains or
// trees has the size head_bits gives.
table_sizes sizes_of(const match_finder_settings &settings) {
  const uint32_t head = uint32_t{1} << head_bits(settings);
  const uint64_t cyclic = uint64_t{settings.window} + 1;
  table_sizes sizes{0, 0, 0, is_tree(settings.kind) ? 2 * cyclic : cyclic};
  switch (hashed_bytes(settings.kind)) {
  case 2:
    sizes.hash2 = head;
    break;
  case 3:
    sizes.hash2 = uint32_t{1} << kHash2Bits;
    sizes.hash3 = head;
    break;
  default:
    sizes.hash2 = uint32_t{1} << kHash2Bits;
    sizes.hash3 = uint32_t{1} << kHash3Bits;
    sizes.hash4 = head;
    break;
  }
  return sizes;
}

uint32_t effective_nice(const match_finder_settings &settings) {
  return std::min(std::max(settings.nice_length, hashed_bytes(settings.kind)), kMatchLengthMax);
}

uint32_t load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Fibonacci hashing: the top bits of the product mix every input bit.
constexpr uint32_t kHashMultiplier = 0x9E3779B1u;

uint32_t hash_top(uint32_t value, uint32_t bits) {
  return (value * kHashMultiplier) >> (32 - bits);
}

// How many bytes from `len` on agree between a and b, up to `limit`, the
// first `len` being known equal.
inline uint32_t extend_match(const uint8_t *a, const uint8_t *b, uint32_t len, uint32_t limit) {
  while (len + 8 <= limit) {
    const uint64_t diff = load64(a + len) ^ load64(b + len);
    if (diff != 0)
      return len + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len])
    ++len;
  return len;
}

// Appends a match, first dropping those it makes pointless: a match at the
// same or a greater distance than this longer one.
inline uint32_t append_match(match_candidate *out, uint32_t count, uint32_t length, uint32_t distance) {
  while (count > 0 && out[count - 1].distance >= distance)
    --count;
  out[count] = match_candidate{length, distance};
  return count + 1;
}

}  // namespace

uint32_t match_finder::default_depth(match_finder_kind kind, uint32_t nice_length) {
  return is_tree(kind) ? 16 + nice_length / 2 : 4 + nice_length / 4;
}

uint64_t match_finder::memory_usage(const match_finder_settings &settings) {
  const table_sizes sizes = sizes_of(settings);
  return 4 * (uint64_t{sizes.hash2} + sizes.hash3 + sizes.hash4 + sizes.links);
}

match_finder::match_finder(const match_finder_settings &settings, uint32_t position_limit)
    : kind_(settings.kind), window_(std::max<uint32_t>(settings.window, 1)), nice_(effective_nice(settings)),
      depth_(settings.depth != 0 ? settings.depth : default_depth(settings.kind, effective_nice(settings))),
      hashed_(hashed_bytes(settings.kind)), cyclic_size_(window_ + 1), stored_pos_(cyclic_size_),
      position_limit_(std::max(position_limit, cyclic_size_ + 2)) {
  match_finder_settings normal = settings;
  normal.window = window_;
  const table_sizes sizes = sizes_of(normal);
  head_bits_ = head_bits(normal);
  hash2_.assign(sizes.hash2, 0);
  hash3_.assign(sizes.hash3, 0);
  hash4_.assign(sizes.hash4, 0);
  links_.assign(sizes.links, 0);
}

__attribute__((noinline)) void match_finder::rebase() {
  const uint32_t shift = stored_pos_ - cyclic_size_;
  for (std::vector<uint32_t> *table : {&hash2_, &hash3_, &hash4_, &links_})
    for (uint32_t &entry : *table)
      entry = entry > shift ? entry - shift : 0;
  stored_pos_ -= shift;
}

inline void match_finder::advance(uint64_t pos) {
  assert(!started_ || pos == next_pos_);
  (void)pos;
  started_ = true;
  next_pos_ = pos + 1;
  if (++cyclic_index_ == cyclic_size_)
    cyclic_index_ = 0;
  if (++stored_pos_ >= position_limit_)
    rebase();
}

template <match_finder_kind Kind, bool Report>
uint32_t match_finder::search(const uint8_t *cur, uint32_t avail, match_candidate *out) {
  // The hash chains have a search of their own; this one walks the trees.
  static_assert(Kind == match_finder_kind::bt2 || Kind == match_finder_kind::bt3 || Kind == match_finder_kind::bt4);
  constexpr uint32_t kBytes = Kind == match_finder_kind::bt2 ? 2 : Kind == match_finder_kind::bt3 ? 3 : 4;
  const uint32_t limit = std::min(nice_, avail);
  const uint32_t pos = stored_pos_;
  uint32_t count = 0;
  uint32_t best = 1;
  uint32_t head;

  // The heads of the small tables first: the nearest 2- and 3-byte matches.
  if (kBytes == 2) {
    const uint32_t h = uint32_t{cur[0]} | uint32_t{cur[1]} << 8;
    head = hash2_[h];
    hash2_[h] = pos;
  } else {
    const uint32_t value = kBytes == 3 ? (uint32_t{cur[0]} | uint32_t{cur[1]} << 8 | uint32_t{cur[2]} << 16)
                                       : load32(cur);
    const uint32_t h2 = hash_top(value & 0xFFFF, kHash2Bits);
    const uint32_t c2 = hash2_[h2];
    hash2_[h2] = pos;
    uint32_t c3;
    if (kBytes == 3) {
      const uint32_t h3 = hash_top(value, head_bits_);
      head = c3 = hash3_[h3];
      hash3_[h3] = pos;
    } else {
      const uint32_t h3 = hash_top(value & 0xFFFFFF, kHash3Bits);
      c3 = hash3_[h3];
      hash3_[h3] = pos;
      const uint32_t h4 = hash_top(value, head_bits_);
      head = hash4_[h4];
      hash4_[h4] = pos;
      // The heads and the tree nodes are reads at random places of large
      // tables, nearly always cache misses: ask for the head two positions
      // on, and for the tree node and the bytes that the next position's
      // head (asked for one position ago) points at.
      if (avail > kBytes + 1)
        __builtin_prefetch(&hash4_[hash_top(load32(cur + 2), head_bits_)]);
      if (avail > kBytes) {
        const uint32_t next_delta = pos + 1 - hash4_[hash_top(load32(cur + 1), head_bits_)];
        if (next_delta <= window_) {
          const uint32_t next_index = cyclic_index_ + 1 == cyclic_size_ ? 0 : cyclic_index_ + 1;
          const uint32_t slot =
              next_index >= next_delta ? next_index - next_delta : next_index - next_delta + cyclic_size_;
          __builtin_prefetch(&links_[2 * size_t{slot}]);
          __builtin_prefetch(cur + 1 - next_delta);
        }
      }
    }
    if (Report) {
      const uint32_t d2 = pos - c2;
      if (d2 <= window_ && cur[0] == *(cur - d2) && cur[1] == *(cur + 1 - d2)) {
        best = 2;
        out[count++] = match_candidate{2, d2};
      }
      if (kBytes == 4) {
        const uint32_t d3 = pos - c3;
        if (d3 != d2 && d3 <= window_ && std::memcmp(cur - d3, cur, 3) == 0) {
          best = 3;
          count = append_match(out, count, 3, d3);
        }
      }
      if (count > 0) {
        // Take the nearest short match as far as it goes; the walk below
        // still runs, since it also puts this position into the tree.
        const uint32_t d = out[count - 1].distance;
        best = extend_match(cur - d, cur, best, limit);
        out[count - 1].length = best;
      }
    }
  }

  uint32_t depth = depth_;

  // The tree holds earlier positions in the order of their strings, each
  // node newer than those below it. Walking down from the newest, the new
  // position becomes the root: the nodes smaller than it gather to its left,
  // the greater to its right. `len_left` and `len_right` are the bytes shared
  // with the nearest node on each side, which every node between shares too.
  uint32_t *left = &links_[2 * size_t{cyclic_index_}];
  uint32_t *right = left + 1;
  uint32_t len_left = 0;
  uint32_t len_right = 0;
  uint32_t candidate = head;
  for (;;) {
    const uint32_t delta = pos - candidate;
    if (depth-- == 0 || delta > window_) {
      *left = 0;
      *right = 0;
      return count;
    }
    const uint32_t slot = cyclic_index_ >= delta ? cyclic_index_ - delta : cyclic_index_ - delta + cyclic_size_;
    uint32_t *pair = &links_[2 * size_t{slot}];
    const uint8_t *match = cur - delta;
    uint32_t len = std::min(len_left, len_right);
    // The walk goes on to one of the two children: ask for the bytes of
    // both while these are compared (an address only: an empty child's is
    // never read).
    const uintptr_t here = reinterpret_cast<uintptr_t>(cur) + len;
    __builtin_prefetch(reinterpret_cast<const void *>(here - (pos - pair[0])));
    __builtin_prefetch(reinterpret_cast<const void *>(here - (pos - pair[1])));
    if (match[len] == cur[len]) {
      len = extend_match(match, cur, len + 1, limit);
      if (Report && len > best) {
        best = len;
        count = append_match(out, count, len, delta);
      }
      if (len >= limit) {
        // As good as equal: the new node takes the old one's place.
        *left = pair[0];
        *right = pair[1];
        return count;
      }
    }
    if (match[len] < cur[len]) {
      *left = candidate;
      left = &pair[1];
      candidate = *left;
      len_left = len;
    } else {
      *right = candidate;
      right = &pair[0];
      candidate = *right;
      len_right = len;
    }
  }
}

namespace {

uint32_t load24(const uint8_t *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }

// The same three bytes where a fourth after them is readable: one read.
uint32_t load24_of_four(const uint8_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return load32(p) & 0xFFFFFF;
#else
  return load24(p);
#endif
}

uint16_t load16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// The chains hold, for each slot, the previous position of the same hash.
// Everything the walk reads is kept in locals: the stores to `out` could
// otherwise alias the tables and force every member to be read again.
template <match_finder_kind Kind, bool Prefetch>
uint32_t match_finder::chain_find(const uint8_t *cur, uint32_t avail, match_candidate *out) {
  constexpr bool kFour = Kind == match_finder_kind::hc4;
  const uint32_t limit = std::min(nice_, avail);
  const uint32_t pos = stored_pos_;
  const uint32_t window = window_;
  const uint32_t index = cyclic_index_;
  const uint32_t cyclic = cyclic_size_;
  uint32_t *const links = links_.data();
  uint32_t count = 0;
  uint32_t best = 1;
  uint32_t head;

  const uint32_t value = kFour ? load32(cur) : avail >= 4 ? load24_of_four(cur) : load24(cur);
  const uint32_t h2 = hash_top(value & 0xFFFF, kHash2Bits);
  const uint32_t c2 = hash2_[h2];
  hash2_[h2] = pos;
  uint32_t c3;
  if (!kFour) {
    const uint32_t h3 = hash_top(value, head_bits_);
    head = c3 = hash3_[h3];
    hash3_[h3] = pos;
  } else {
    const uint32_t h3 = hash_top(value & 0xFFFFFF, kHash3Bits);
    c3 = hash3_[h3];
    hash3_[h3] = pos;
    const uint32_t h4 = hash_top(value, head_bits_);
    head = hash4_[h4];
    hash4_[h4] = pos;
  }
  links[index] = head;
  // The head of the next position's chain is wanted next, and at the larger
  // windows the table is far larger than the caches (at the smaller ones
  // the fetch costs more than it saves).
  if (Prefetch && avail > 4) {
    const uint32_t next = kFour ? load32(cur + 1) : load24_of_four(cur + 1);
    __builtin_prefetch(kFour ? &hash4_[hash_top(next, head_bits_)] : &hash3_[hash_top(next, head_bits_)]);
  }

  const uint32_t d2 = pos - c2;
  if (d2 <= window && load16(cur - d2) == load16(cur)) {
    best = 2;
    out[count++] = match_candidate{2, d2};
  }
  if (kFour) {
    const uint32_t d3 = pos - c3;
    if (d3 != d2 && d3 <= window && load24(cur - d3) == load24(cur)) {
      best = 3;
      count = append_match(out, count, 3, d3);
    }
  }
  if (count > 0) {
    // Take the nearest short match as far as it goes: when it reaches the
    // limit, the chain has nothing longer to offer.
    const uint32_t d = out[count - 1].distance;
    best = extend_match(cur - d, cur, best, limit);
    out[count - 1].length = best;
    if (best >= limit)
      return count;
  }

  // A candidate can only be longer than `best` if it agrees on the bytes up
  // to and including cur[best]: from a best of 3 on, the four bytes ending
  // there are compared at once, which turns most candidates away.
  uint32_t tail = best >= 3 ? load32(cur + best - 3) : 0;
  uint32_t candidate = head;
  for (uint32_t depth = depth_; depth > 0; --depth) {
    const uint32_t delta = pos - candidate;
    if (delta > window)
      break;
    const uint8_t *match = cur - delta;
    const bool may_be_longer =
        best >= 3 ? load32(match + best - 3) == tail : (match[best] == cur[best] && match[0] == cur[0]);
    if (may_be_longer) {
      const uint32_t len = extend_match(match, cur, 1, limit);
      if (len > best) {
        best = len;
        count = append_match(out, count, len, delta);
        if (len >= limit)
          break;
        if (best >= 3)
          tail = load32(cur + best - 3);
      }
    }
    const uint32_t slot = index >= delta ? index - delta : index - delta + cyclic;
    candidate = links[slot];
  }
  return count;
}

template <match_finder_kind Kind, bool Prefetch>
void match_finder::chain_skip_run(const uint8_t *cur, uint64_t count, uint64_t readable) {
  constexpr bool kFour = Kind == match_finder_kind::hc4;
  constexpr uint32_t kBytes = kFour ? 4 : 3;
  // Positions with fewer bytes ahead than the hash takes are counted, not
  // recorded.
  const uint64_t hashed = readable >= kBytes ? std::min<uint64_t>(count, readable - kBytes + 1) : 0;
  uint32_t *const h2 = hash2_.data();
  uint32_t *const h3 = hash3_.data();
  uint32_t *const h4 = hash4_.data();
  uint32_t *const links = links_.data();
  const uint32_t bits = head_bits_;
  const uint32_t cyclic = cyclic_size_;
  uint32_t index = cyclic_index_;
  uint32_t pos = stored_pos_;
  for (uint64_t i = 0; i < count; ++i) {
    if (++index == cyclic)
      index = 0;
    if (++pos >= position_limit_) {
      cyclic_index_ = index;
      stored_pos_ = pos;
      rebase();
      pos = stored_pos_;
    }
    if (i >= hashed)
      continue;
    const uint32_t value = kFour ? load32(cur + i) : i + 1 < hashed ? load24_of_four(cur + i) : load24(cur + i);
    // As in chain_find: the next position's head, fetched early.
    if (Prefetch && i + 2 < hashed) {
      const uint32_t next = kFour ? load32(cur + i + 1) : load24_of_four(cur + i + 1);
      __builtin_prefetch(kFour ? &h4[hash_top(next, bits)] : &h3[hash_top(next, bits)]);
    }
    h2[hash_top(value & 0xFFFF, kHash2Bits)] = pos;
    uint32_t *head;
    if (kFour) {
      h3[hash_top(value & 0xFFFFFF, kHash3Bits)] = pos;
      head = &h4[hash_top(value, bits)];
    } else {
      head = &h3[hash_top(value, bits)];
    }
    links[index] = *head;
    *head = pos;
  }
  cyclic_index_ = index;
  stored_pos_ = pos;
}

uint32_t match_finder::find(const uint8_t *cur, uint64_t pos, uint32_t avail, match_candidate *out) {
  advance(pos);
  if (avail < hashed_)
    return 0;
  switch (kind_) {
  case match_finder_kind::hc3:
    return head_bits_ >= kPrefetchHeadBits ? chain_find<match_finder_kind::hc3, true>(cur, avail, out)
                                           : chain_find<match_finder_kind::hc3, false>(cur, avail, out);
  case match_finder_kind::hc4:
    return head_bits_ >= kPrefetchHeadBits ? chain_find<match_finder_kind::hc4, true>(cur, avail, out)
                                           : chain_find<match_finder_kind::hc4, false>(cur, avail, out);
  case match_finder_kind::bt2:
    return search<match_finder_kind::bt2, true>(cur, avail, out);
  case match_finder_kind::bt3:
    return search<match_finder_kind::bt3, true>(cur, avail, out);
  case match_finder_kind::bt4:
    break;
  }
  return search<match_finder_kind::bt4, true>(cur, avail, out);
}

void match_finder::skip(const uint8_t *cur, uint64_t pos, uint32_t avail) {
  switch (kind_) {
  case match_finder_kind::hc3:
  case match_finder_kind::hc4:
    skip_run(cur, pos, 1, avail);
    return;
  default:
    break;
  }
  advance(pos);
  if (avail < hashed_bytes(kind_))
    return;
  switch (kind_) {
  case match_finder_kind::bt2:
    search<match_finder_kind::bt2, false>(cur, avail, nullptr);
    return;
  case match_finder_kind::bt3:
    search<match_finder_kind::bt3, false>(cur, avail, nullptr);
    return;
  default:
    break;
  }
  search<match_finder_kind::bt4, false>(cur, avail, nullptr);
}

void match_finder::skip_run(const uint8_t *cur, uint64_t pos, uint64_t count, uint64_t readable) {
  if (count == 0)
    return;
  switch (kind_) {
  case match_finder_kind::hc3:
  case match_finder_kind::hc4:
    // The run moves the position on by itself, as advance would.
    assert(!started_ || pos == next_pos_);
    started_ = true;
    next_pos_ = pos + count;
    if (kind_ == match_finder_kind::hc3) {
      if (head_bits_ >= kPrefetchHeadBits)
        chain_skip_run<match_finder_kind::hc3, true>(cur, count, readable);
      else
        chain_skip_run<match_finder_kind::hc3, false>(cur, count, readable);
    } else if (head_bits_ >= kPrefetchHeadBits) {
      chain_skip_run<match_finder_kind::hc4, true>(cur, count, readable);
    } else {
      chain_skip_run<match_finder_kind::hc4, false>(cur, count, readable);
    }
    return;
  default:
    break;
  }
  for (uint64_t i = 0; i < count; ++i)
    skip(cur + i, pos + i, static_cast<uint32_t>(std::min<uint64_t>(readable - i, kMatchLengthMax)));
}

}  // namespace lzma1
