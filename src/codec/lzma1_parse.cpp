#include "codec/lzma1_parse.h"

#include "codec/lzma1_prices.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace lzma1 {

namespace {

// Items on their way to the sink, handed over a few thousand at a time.
class item_buffer {
public:
  explicit item_buffer(item_sink &sink) : sink_(sink) {}
  ~item_buffer() = default;
  item_buffer(const item_buffer &) = delete;
  item_buffer &operator=(const item_buffer &) = delete;

  void push(coded_item item) {
    items_[count_++] = item;
    bytes_ += item.length;
    if (count_ == kItems || bytes_ >= kParseHandoverBytes)
      flush();
  }
  void flush() {
    if (count_ > 0)
      sink_.take(items_, count_);
    count_ = 0;
    bytes_ = 0;
  }

private:
  static constexpr size_t kItems = 4096;
  item_sink &sink_;
  coded_item items_[kItems];
  size_t count_ = 0;
  uint64_t bytes_ = 0; // of input the items hold cover
};

// How many bytes from the start agree between a and b, up to `limit`.
inline uint32_t common_length(const uint8_t *a, const uint8_t *b, uint32_t limit) {
  uint32_t len = 0;
  while (len + 8 <= limit) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (x != y)
      return len + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len])
    ++len;
  return len;
}

// The match finder, fed every position from the priming on exactly once:
// find and skip_to catch up on the positions between.
class finder_feed {
public:
  finder_feed(const parse_settings &s, const uint8_t *data, uint64_t prime_begin, uint64_t data_end)
      : finder_(match_finder_settings{s.finder, s.dictionary, s.nice_length, s.depth}), data_(data),
        data_end_(data_end), next_(prime_begin), window_(s.dictionary) {}

  // The matches at `pos` (>= every position fed so far), of lengths capped
  // at `limit` bytes (>= 1). Returns their count.
  uint32_t find(uint64_t pos, uint32_t limit, match_candidate *out) {
    skip_to(pos);
    next_ = pos + 1;
    uint32_t count = finder_.find(data_ + pos, pos, avail(pos), out);
    if (count == 0)
      return 0;
    // Whatever reaches past the limit becomes one match of the limit. The
    // lengths increase, so the longest tells whether any does.
    if (out[count - 1].length >= limit) {
      uint32_t i = 0;
      while (out[i].length < limit)
        ++i;
      out[i].length = limit;
      count = i + 1;
    }
    if (out[0].length < kMatchLengthMin)
      count = 0;
    return count;
  }

  // Records the positions up to (not including) `pos`.
  void skip_to(uint64_t pos) {
    if (next_ < pos) {
      finder_.skip_run(data_ + next_, next_, pos - next_, data_end_ - next_);
      next_ = pos;
    }
  }

  uint32_t nice_length() const { return finder_.nice_length(); }
  // The farthest distance a match may have.
  uint32_t window() const { return window_; }

  // The nice length ends the search, not the match: a match found that long
  // is taken as far as it goes, up to `limit`, since a cut there would cost
  // a repeat to go on. (The optimal parse keeps the cut: it lets the next
  // window choose where the repetition is best left.)
  uint32_t full_length(uint64_t pos, match_candidate m, uint32_t limit) const {
    if (m.length < finder_.nice_length() || m.length >= limit)
      return m.length;
    const uint8_t *cur = data_ + pos;
    return common_length(cur - m.distance, cur, limit);
  }

private:
  uint32_t avail(uint64_t pos) const {
    return static_cast<uint32_t>(std::min<uint64_t>(data_end_ - pos, kMatchLengthMax));
  }

  match_finder finder_;
  const uint8_t *data_;
  uint64_t data_end_;
  uint64_t next_;
  uint32_t window_;
};

// Moves `distance` to the front of the repeats, as the coder will.
inline void use_distance(uint32_t reps[4], uint32_t distance) {
  unsigned i = 0;
  while (i < 3 && reps[i] != distance)
    ++i;
  // Not among them: the oldest goes.
  for (; i > 0; --i)
    reps[i] = reps[i - 1];
  reps[0] = distance;
}

inline uint16_t load16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The repeat lengths at `cur` (absolute `pos`), capped at `limit`: 0 where a
// repeat reaches before the bytes known or matches fewer than 2 bytes.
inline void repeat_lengths(const uint32_t reps[4], const uint8_t *cur, uint64_t history, uint32_t limit,
                           uint32_t lens[4]) {
  for (unsigned i = 0; i < 4; ++i)
    lens[i] = 0;
  if (limit < kMatchLengthMin)
    return;
  const uint16_t head = load16(cur);
  for (unsigned i = 0; i < 4; ++i) {
    const uint32_t d = reps[i];
    if (d > history || load16(cur - d) != head)
      continue;
    lens[i] = common_length(cur - d, cur, limit);
  }
}

// ---------------------------------------------------------------------------
// The fast parser: the longest match, unless a repeat is about as long or the
// next position offers a clearly longer one.

// The matches at the position being decided and the one after it, each
// found once, as the look-ahead needs them.
class lookahead {
public:
  lookahead(finder_feed &feed, uint64_t end) : feed_(feed), end_(end) {}

  // The matches at `pos`, which is at or after every position asked before.
  const match_candidate *at(uint64_t pos, uint32_t &count) {
    const unsigned slot = static_cast<unsigned>(pos) & (kSlots - 1);
    if (pos_[slot] != pos) {
      const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(end_ - pos, kMatchLengthMax));
      count_[slot] = feed_.find(pos, limit, found_[slot]);
      pos_[slot] = pos;
    }
    count = count_[slot];
    return found_[slot];
  }

private:
  // Two positions at a time, in slots picked by the lowest bit.
  static constexpr unsigned kSlots = 2;
  finder_feed &feed_;
  uint64_t end_;
  uint64_t pos_[kSlots] = {UINT64_MAX, UINT64_MAX};
  uint32_t count_[kSlots] = {};
  match_candidate found_[kSlots][kMaxMatchCandidates];
};

// The match the fast parse would take among `count` found: the longest,
// unless one a byte shorter is far nearer and so cheaper to code.
coded_item best_of(const match_candidate *found, uint32_t count) {
  if (count == 0)
    return coded_item{0, 0};
  while (count > 1 && found[count - 2].length + 1 >= found[count - 1].length &&
         found[count - 2].distance < found[count - 1].distance >> 7)
    --count;
  return coded_item{found[count - 1].length, found[count - 1].distance};
}

// The longest of the repeats at `cur` (0 if none reaches 2 bytes); `which`
// gets its index, the first of equals. Past the first window of the block
// every repeat lies within the bytes known (none is longer than the
// window), which spares the check of each.
uint32_t longest_repeat(const uint32_t reps[4], const uint8_t *cur, uint64_t history, uint32_t window,
                        uint32_t limit, unsigned &which) {
  which = 0;
  if (limit < kMatchLengthMin)
    return 0;
  uint32_t best = 0;
  const uint16_t head = load16(cur);
  const bool all_known = history >= window;
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i) {
    const uint32_t d = reps[i];
    if ((!all_known && d > history) || load16(cur - d) != head)
      continue;
    const uint32_t len = common_length(cur - d, cur, limit);
    if (len > best) {
      best = len;
      which = i;
    }
  }
  return best;
}

void parse_fast(const uint8_t *data, uint64_t begin, uint64_t end, uint64_t prime_begin, finder_feed &feed,
                item_buffer &out) {
  const uint32_t nice = feed.nice_length();
  const uint32_t window = feed.window();
  uint32_t reps[4] = {1, 1, 1, 1};
  bool after_match = false;
  lookahead ahead(feed, end);
  uint64_t pos = begin;

  auto emit = [&](uint32_t length, uint32_t distance) {
    out.push(coded_item{length, distance});
    after_match = length >= kMatchLengthMin;
    if (after_match)
      use_distance(reps, distance);
    pos += length;
  };

  while (pos < end) {
    const uint8_t *cur = data + pos;
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(end - pos, kMatchLengthMax));
    uint32_t count;
    const match_candidate *found = ahead.at(pos, count);
    unsigned rep;
    const uint32_t rep_len = longest_repeat(reps, cur, pos - prime_begin, window, limit, rep);
    if (rep_len >= nice || rep_len == limit) {
      emit(rep_len, reps[rep]);
      continue;
    }
    const coded_item main = best_of(found, count);
    if (main.length >= nice) {
      emit(feed.full_length(pos, match_candidate{main.length, main.distance}, limit), main.distance);
      continue;
    }
    if (rep_len >= kMatchLengthMin &&
        (rep_len + 1 >= main.length || (rep_len + 2 >= main.length && main.distance >= (1u << 9)) ||
         (rep_len + 3 >= main.length && main.distance >= (1u << 15)))) {
      emit(rep_len, reps[rep]);
      continue;
    }
    // A short match far back costs more than its bytes as literals: its
    // distance alone takes about as many bits as they do.
    if (main.length < kMatchLengthMin || (main.length == kMatchLengthMin && main.distance >= 128) ||
        (main.length == 3 && main.distance >= (1u << 11)) || (main.length == 4 && main.distance >= (1u << 17))) {
      // A lone byte equal to the one at rep0 is cheaper as a short repeat,
      // unless a match just ended there: then the literal is coded against
      // that very byte and costs little.
      const bool short_rep = reps[0] <= pos - prime_begin && cur[0] == cur[-static_cast<ptrdiff_t>(reps[0])];
      emit(1, short_rep && !after_match ? reps[0] : 0);
      continue;
    }
    // Look ahead: a clearly better match a byte on is worth a literal (the
    // next round decides again there). Looking a second byte further finds
    // little more: on the benchmark's corpus it saved about 0.15 % of the
    // output at the cost of 5 % more work.
    bool wait = false;
    if (pos + 1 < end) {
      const uint32_t next_limit = static_cast<uint32_t>(std::min<uint64_t>(end - pos - 1, kMatchLengthMax));
      uint32_t next_count = 0;
      const match_candidate *next_found = ahead.at(pos + 1, next_count);
      const coded_item next = best_of(next_found, next_count);
      unsigned next_rep_index;
      const uint32_t next_rep =
          longest_repeat(reps, cur + 1, pos + 1 - prime_begin, window, next_limit, next_rep_index);
      wait = next.length >= main.length + 2 || (next.length == main.length + 1 && (next.distance >> 7) <= main.distance) ||
             (next.length == main.length && next.distance < (main.distance >> 7)) || next_rep >= main.length + 1 ||
             (next_rep >= main.length && main.distance >= 128);
    }
    if (wait) {
      emit(1, 0);
      continue;
    }
    emit(main.length, main.distance);
  }
  feed.skip_to(end);
}

// ---------------------------------------------------------------------------
// The optimal parser: the cheapest way, by the model's prices, to reach each
// position of a look-ahead window, from which the way to the window's end is
// traced back and coded.

constexpr uint32_t kWindowNodes = 4096;
// The farthest one step reaches: a match, a literal and a repeat.
constexpr uint32_t kLongestStep = 2 * kMatchLengthMax + 1;
constexpr uint32_t kNodes = kWindowNodes + kLongestStep + 1;
constexpr uint32_t kInfinity = 0x3FFFFFFF;
// The optimal parse looks at most its nodes and one longest match ahead of
// the items it has not handed over (lzma1_parse.h).
static_assert(kNodes + 2 * kMatchLengthMax <= kParseLookAhead - kParseHandoverBytes,
              "the parse reads farther ahead than its callers keep");
// The price tables of a coder (match lengths and distances, or repeat
// lengths) are refreshed after it coded this many items: often enough to
// follow the model, seldom enough to cost little. Literals change neither.
constexpr uint32_t kRefreshItems = 32;
// The nice length from which a repeat of that length ends the walk even when
// an earlier item reaches past it. With a shorter nice length, walking on
// there gives -3 and -4 about 0.2 % smaller output on text; at 128 and above
// it gains nothing and costs time.
constexpr uint32_t kSureNice = 128;

// How a node is reached from node `from`: one item, or a chain of items
// that often wins together though its first steps alone would not.
enum class step : uint8_t {
  // The item (length, distance): length 1 with distance 0 a literal, with a
  // distance a short repeat.
  single,
  // A literal, then rep0 (distance) for `length` bytes.
  literal_rep0,
  // A match or repeat (first_length, distance), a literal, then the same
  // distance again, now rep0, for `length` bytes.
  match_literal_rep0,
};

struct node {
  uint32_t price;
  uint32_t from;
  uint32_t length;
  uint32_t distance;
  uint32_t first_length;
  step how;
  // The state and repeats once the item is coded, known when the node is
  // reached by the walk.
  uint32_t reps[4];
  unsigned state;
};

// The price of `byte` as a literal at `pos` after `previous`, in `state`
// (against `match_byte` when the state follows a match).
inline uint32_t literal_price_in(const encoder_model &m, unsigned state, uint64_t pos, unsigned previous,
                                 unsigned byte, unsigned match_byte) {
  return literal_coder_price(m.literal_coder(pos, previous), state >= kFirstMatchState, byte, match_byte);
}

class optimal_parser {
public:
  optimal_parser(const parse_settings &s, const uint8_t *data, uint64_t prime_begin, finder_feed &feed)
      : data_(data), prime_begin_(prime_begin), feed_(feed), nice_(feed.nice_length()),
        pos_states_(1u << s.model.pb), nodes_(new node[kNodes]) {
    model_.start(s.model);
    refresh();
  }

  void parse(uint64_t begin, uint64_t end, item_buffer &out);

private:
  void refresh() {
    match_lengths_.refresh(model_.probs.match_length, pos_states_);
    rep_lengths_.refresh(model_.probs.rep_length, pos_states_);
    distances_.refresh(model_.probs);
    matches_since_ = 0;
    reps_since_ = 0;
  }

  void code(coded_item item, uint64_t pos, item_buffer &out) {
    out.push(item);
    const bool is_rep = item.length >= kMatchLengthMin && model_.rep_index(item.distance) < 4;
    const bool is_match = item.length >= kMatchLengthMin && !is_rep;
    code_item(model_, sink_, item, data_ + pos, pos);
    if (is_match && ++matches_since_ >= kRefreshItems) {
      match_lengths_.refresh(model_.probs.match_length, pos_states_);
      distances_.refresh(model_.probs);
      matches_since_ = 0;
    }
    if (is_rep && ++reps_since_ >= kRefreshItems) {
      rep_lengths_.refresh(model_.probs.rep_length, pos_states_);
      reps_since_ = 0;
    }
  }

  // Gives the nodes up to `to` that nothing was offered to yet an infinite
  // price.
  void ensure(uint32_t to) {
    for (; ready_ <= to; ++ready_)
      nodes_[ready_].price = kInfinity;
  }

  // Offers node `to` (made ready) the item (length, distance) from node `from` at `price`.
  void offer(uint32_t to, uint32_t from, uint32_t length, uint32_t distance, uint32_t price,
             step how = step::single, uint32_t first_length = 0) {
    node &n = nodes_[to];
    if (price < n.price) {
      n.price = price;
      n.from = from;
      n.length = length;
      n.distance = distance;
      n.how = how;
      n.first_length = first_length;
    }
  }

  // The length of a repeat of `distance` at absolute `at`, up to the block's
  // end and the longest item.
  uint32_t rep0_after(uint64_t at, uint32_t distance, uint64_t end) const {
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(end - at, kMatchLengthMax));
    if (limit < kMatchLengthMin)
      return 0;
    const uint8_t *cur = data_ + at;
    return common_length(cur - distance, cur, limit);
  }

  // Offers the chain from node `i` (absolute `pos`, in `state`) of the item
  // (length, distance) at `price`, a literal, and rep0 of that distance.
  // Returns the farthest node offered (i when none).
  uint32_t chain_after(uint32_t i, uint64_t pos, uint64_t end, uint32_t length, uint32_t distance, unsigned state,
                       bool is_rep, uint32_t price) {
    const uint64_t at = pos + length;
    if (at + 3 > end)
      return i;
    const uint32_t len = rep0_after(at + 1, distance, end);
    if (len < kMatchLengthMin)
      return i;
    const unsigned after_item = is_rep ? state_after_rep(state) : state_after_match(state);
    const unsigned literal_pos_state = static_cast<unsigned>(at) & (pos_states_ - 1);
    const unsigned rep_pos_state = static_cast<unsigned>(at + 1) & (pos_states_ - 1);
    const uint8_t *lit = data_ + at;
    const uint32_t total = price + bit0_price(model_.probs.is_match[after_item][literal_pos_state]) +
                           literal_price_in(model_, after_item, at, lit[-1], lit[0], *(lit - distance)) +
                           rep_price(model_, 0, state_after_literal(after_item), rep_pos_state) +
                           rep_lengths_.get(len, rep_pos_state);
    const uint32_t to = i + length + 1 + len;
    ensure(to);
    offer(to, i, len, distance, total, step::match_literal_rep0, length);
    return to;
  }

  // Fills in the state and repeats of node `i` from the item that reaches it.
  void settle(uint32_t i) {
    node &n = nodes_[i];
    const node &prev = nodes_[n.from];
    std::copy(prev.reps, prev.reps + 4, n.reps);
    if (n.how == step::literal_rep0) {
      n.state = state_after_rep(state_after_literal(prev.state));
      return;
    }
    if (n.how == step::match_literal_rep0) {
      const unsigned first = prev.reps[0] == n.distance || prev.reps[1] == n.distance ||
                                     prev.reps[2] == n.distance || prev.reps[3] == n.distance
                                 ? state_after_rep(prev.state)
                                 : state_after_match(prev.state);
      n.state = state_after_rep(state_after_literal(first));
      use_distance(n.reps, n.distance);
      return;
    }
    if (n.length == 1) {
      n.state = n.distance != 0 ? state_after_short_rep(prev.state) : state_after_literal(prev.state);
      return;
    }
    unsigned rep = 0;
    while (rep < 4 && prev.reps[rep] != n.distance)
      ++rep;
    n.state = rep < 4 ? state_after_rep(prev.state) : state_after_match(prev.state);
    use_distance(n.reps, n.distance);
  }

  // Offers every item that starts at node `i` (absolute `pos`): a literal, a
  // short repeat, the repeats and the matches in `found`. Returns the farthest
  // node offered.
  uint32_t expand(uint32_t i, uint64_t pos, uint64_t end, const uint32_t rep_lens[4], const match_candidate *found,
                  uint32_t count);

  const uint8_t *data_;
  uint64_t prime_begin_;
  finder_feed &feed_;
  uint32_t nice_;
  unsigned pos_states_;
  encoder_model model_;
  adapting_sink sink_;
  length_prices match_lengths_;
  length_prices rep_lengths_;
  distance_prices distances_;
  uint32_t matches_since_ = 0;
  // Nodes from here on have no price yet in this window.
  uint32_t ready_ = 1;
  uint32_t reps_since_ = 0;
  std::unique_ptr<node[]> nodes_;
  match_candidate found_[kMaxMatchCandidates];
};

uint32_t optimal_parser::expand(uint32_t i, uint64_t pos, uint64_t end, const uint32_t rep_lens[4],
                                const match_candidate *found, uint32_t count) {
  const node &n = nodes_[i];
  const uint8_t *cur = data_ + pos;
  const unsigned state = n.state;
  const unsigned pos_state = static_cast<unsigned>(pos) & (pos_states_ - 1);
  const uint32_t base = n.price;
  const uint32_t match_bit = bit1_price(model_.probs.is_match[state][pos_state]);
  uint32_t farthest = i + 1;
  {
    uint32_t reach = 1;
    for (unsigned r = 0; r < 4; ++r)
      reach = std::max(reach, rep_lens[r]);
    if (count > 0)
      reach = std::max(reach, found[count - 1].length);
    ensure(i + reach);
  }

  const unsigned previous = pos > 0 ? cur[-1] : 0;
  const bool rep0_known = n.reps[0] <= pos - prime_begin_;
  const unsigned match_byte = rep0_known ? cur[-static_cast<ptrdiff_t>(n.reps[0])] : 0;
  const uint32_t literal = base + bit0_price(model_.probs.is_match[state][pos_state]) +
                           literal_price_in(model_, state, pos, previous, cur[0], match_byte);
  offer(i + 1, i, 1, 0, literal);
  if (rep0_known && match_byte == cur[0])
    offer(i + 1, i, 1, n.reps[0], base + short_rep_price(model_, state, pos_state));
  // A literal, then rep0 again.
  if (rep0_known && match_byte != cur[0] && pos + 3 <= end) {
    const uint32_t len = rep0_after(pos + 1, n.reps[0], end);
    if (len >= kMatchLengthMin) {
      const unsigned next_state = state_after_literal(state);
      const unsigned next_pos_state = static_cast<unsigned>(pos + 1) & (pos_states_ - 1);
      ensure(i + 1 + len);
      offer(i + 1 + len, i, len, n.reps[0],
            literal + rep_price(model_, 0, next_state, next_pos_state) + rep_lengths_.get(len, next_pos_state),
            step::literal_rep0);
      farthest = std::max(farthest, i + 1 + len);
    }
  }

  for (unsigned r = 0; r < 4; ++r) {
    const uint32_t len = rep_lens[r];
    if (len < kMatchLengthMin)
      continue;
    const uint32_t price = base + rep_price(model_, r, state, pos_state);
    // A repeat of the nice length or more is offered whole, as a long match
    // is: the nodes after this one offer its shorter remainders.
    if (len >= nice_)
      offer(i + len, i, len, n.reps[r], price + rep_lengths_.get(len, pos_state));
    else
      for (uint32_t l = kMatchLengthMin; l <= len; ++l)
        offer(i + l, i, l, n.reps[r], price + rep_lengths_.get(l, pos_state));
    farthest = std::max(farthest, i + len);
    farthest = std::max(farthest, chain_after(i, pos, end, len, n.reps[r], state, true,
                                              price + rep_lengths_.get(len, pos_state)));
  }

  if (count > 0) {
    const uint32_t price = base + match_bit + bit0_price(model_.probs.is_rep[state]);
    // Lengths that rep0 covers cost less as rep0.
    uint32_t l = std::max(kMatchLengthMin, rep_lens[0] + 1);
    uint32_t k = 0;
    // Inside a long match the shorter lengths are rarely the way: the
    // nodes before offered them already.
    if (found[count - 1].length >= nice_) {
      k = count - 1;
      l = found[k].length;
    }
    while (k < count && found[k].length < l)
      ++k;
    for (; k < count; ++k) {
      const uint32_t distance = found[k].distance;
      // Up to 4 bytes the distance's price depends on the length; from 5 on
      // it is one price.
      for (; l <= found[k].length && l < kMatchLengthMin + kDistanceLengthStates - 1; ++l)
        offer(i + l, i, l, distance, price + match_lengths_.get(l, pos_state) + distances_.get(distance, l));
      if (l <= found[k].length) {
        const uint32_t with_distance = price + distances_.get(distance, l);
        const uint32_t *lengths = match_lengths_.prices[pos_state];
        for (; l <= found[k].length; ++l)
          offer(i + l, i, l, distance, with_distance + lengths[l - kMatchLengthMin]);
      }
      // Each match as long as it goes, a literal, and its distance again.
      const uint32_t length = found[k].length;
      farthest = std::max(farthest, chain_after(i, pos, end, length, distance, state, false,
                                                price + match_lengths_.get(length, pos_state) +
                                                    distances_.get(distance, length)));
    }
    farthest = std::max(farthest, i + found[count - 1].length);
  }
  return farthest;
}

void optimal_parser::parse(uint64_t begin, uint64_t end, item_buffer &out) {
  uint64_t pos = begin;
  // Matches at `found_at`, when found ahead by the last window.
  uint64_t found_at = UINT64_MAX;
  uint32_t count = 0;
  std::vector<coded_item> path;
  while (pos < end) {
    const uint8_t *cur = data_ + pos;
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(end - pos, kMatchLengthMax));
    if (found_at != pos)
      count = feed_.find(pos, limit, found_);
    uint32_t rep_lens[4];
    repeat_lengths(model_.reps, cur, pos - prime_begin_, limit, rep_lens);
    unsigned best_rep = 0;
    for (unsigned r = 1; r < 4; ++r)
      if (rep_lens[r] > rep_lens[best_rep])
        best_rep = r;
    if (rep_lens[best_rep] >= nice_ || rep_lens[best_rep] == limit) {
      code(coded_item{rep_lens[best_rep], model_.reps[best_rep]}, pos, out);
      pos += rep_lens[best_rep];
      continue;
    }
    if (count > 0 && found_[count - 1].length >= nice_) {
      code(coded_item{found_[count - 1].length, found_[count - 1].distance}, pos, out);
      pos += found_[count - 1].length;
      continue;
    }

    node &start = nodes_[0];
    start.price = 0;
    start.state = model_.state;
    std::copy(model_.reps, model_.reps + 4, start.reps);
    // `last` is the farthest any item reaches so far: the ways all meet
    // there.
    ready_ = 1;
    uint32_t last = expand(0, pos, end, rep_lens, found_, count);

    // Walk the window; `stop` is where the traced way ends, and `tail` an
    // item to code after it (a match or repeat long enough to take at once).
    uint32_t stop = 0;
    coded_item tail{0, 0};
    found_at = UINT64_MAX;
    for (uint32_t i = 1;; ++i) {
      if (i == last) {
        stop = i;
        break;
      }
      settle(i);
      const uint64_t at = pos + i;
      const uint32_t lim = static_cast<uint32_t>(std::min<uint64_t>(end - at, kMatchLengthMax));
      count = feed_.find(at, lim, found_);
      found_at = at;
      uint32_t lens[4];
      repeat_lengths(nodes_[i].reps, data_ + at, at - prime_begin_, lim, lens);
      unsigned r = 0;
      for (unsigned k = 1; k < 4; ++k)
        if (lens[k] > lens[r])
          r = k;
      // A repeat this long is taken at once. Below kSureNice, though, an
      // item from before that reaches past this position may still lead to
      // a better way (in text, the repeat is often a shorter cousin of a
      // match a few bytes on), so the walk goes on through it.
      if (lens[r] == lim || (lens[r] >= nice_ && (nice_ >= kSureNice || last <= i + 1))) {
        stop = i;
        tail = coded_item{lens[r], nodes_[i].reps[r]};
        break;
      }
      // A match this long is taken at once, unless an item from before
      // reaches past this position: the way may then be better through it.
      if (count > 0 && found_[count - 1].length >= nice_ && last <= i + 1) {
        stop = i;
        tail = coded_item{found_[count - 1].length, found_[count - 1].distance};
        break;
      }
      if (i >= kWindowNodes) {
        stop = i;
        break;
      }
      // Nodes nothing was offered to yet start at infinity.
      last = std::max(last, expand(i, at, end, lens, found_, count));
    }

    // Trace the way back from `stop`, then code it forwards.
    path.clear();
    for (uint32_t k = stop; k > 0; k = nodes_[k].from) {
      const node &n = nodes_[k];
      path.push_back(coded_item{n.length, n.distance});
      if (n.how == step::single)
        continue;
      path.push_back(coded_item{1, 0});
      if (n.how == step::match_literal_rep0)
        path.push_back(coded_item{n.first_length, n.distance});
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      code(*it, pos, out);
      pos += it->length;
    }
    if (tail.length != 0) {
      code(tail, pos, out);
      pos += tail.length;
    }
  }
  feed_.skip_to(end);
}

}  // namespace

void parse_block(const parse_settings &settings, const uint8_t *data, uint64_t begin, uint64_t end,
                 uint64_t prime_begin, uint64_t data_end, item_sink &sink) {
  finder_feed feed(settings, data, prime_begin, data_end);
  feed.skip_to(begin);
  std::unique_ptr<item_buffer> out(new item_buffer(sink));
  if (settings.mode == parse_mode::fast) {
    parse_fast(data, begin, end, prime_begin, feed, *out);
  } else {
    std::unique_ptr<optimal_parser> parser(new optimal_parser(settings, data, prime_begin, feed));
    parser->parse(begin, end, *out);
  }
  out->flush();
}

namespace {

class vector_sink : public item_sink {
public:
  explicit vector_sink(std::vector<coded_item> &out) : out_(out) {}
  void take(const coded_item *items, size_t count) override { out_.insert(out_.end(), items, items + count); }

private:
  std::vector<coded_item> &out_;
};

}  // namespace

void parse_block(const parse_settings &settings, const uint8_t *data, uint64_t begin, uint64_t end,
                 uint64_t prime_begin, uint64_t data_end, std::vector<coded_item> &out) {
  vector_sink sink(out);
  parse_block(settings, data, begin, end, prime_begin, data_end, sink);
}

uint64_t parse_memory_usage(const parse_settings &settings) {
  const uint64_t finder =
      match_finder::memory_usage(match_finder_settings{settings.finder, settings.dictionary, settings.nice_length,
                                                       settings.depth});
  if (settings.mode == parse_mode::fast)
    return finder;
  const uint64_t literals = uint64_t{kLiteralCoderSize} << (settings.model.lc + settings.model.lp);
  return finder + sizeof(node) * kNodes + literals * sizeof(Probability) +
         sizeof(encoder_model) + 2 * sizeof(length_prices) + sizeof(distance_prices);
}

}  // namespace lzma1
