#include "codec/lzma1_engine.h"

#include "codec/lzma1_stream_rules.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace NCompress {
namespace NLZMA {

using lzma1::decode_bit;
using lzma1::decode_direct_bits;
using lzma1::decode_reverse_tree;
using lzma1::decode_tree;
using lzma1::distance_reaches;
using lzma1::end_marker_allowed;
using lzma1::kEndMarkerCode;
using lzma1::kFirstMatchState;
using lzma1::kLiteralCoderSize;
using lzma1::kMatchLengthMin;
using lzma1::range_coder_flushed;
using lzma1::repeat_allowed;

namespace {

constexpr unsigned kStartBytes = 5;
// The distances a stream may use, as liblzma allows them, so that both
// decoders take the same streams: the dictionary size rounded up to a multiple
// of 16 bytes, and at least 4096 bytes whatever the dictionary field says.
constexpr uint64_t kMinDictionary = 4096;
constexpr uint64_t kDictionaryGrain = 16;

uint64_t dictionary_reach(uint32_t dictionary_size) {
  uint64_t reach = std::max<uint64_t>(dictionary_size, kMinDictionary);
  return (reach + kDictionaryGrain - 1) / kDictionaryGrain * kDictionaryGrain;
}

void fill(lzma1::Probability *probs, size_t count) {
  std::fill(probs, probs + count, lzma1::kProbabilityHalf);
}

} // namespace

uint64_t own_engine_memory(const lzma1_properties &properties) {
  uint64_t literals = static_cast<uint64_t>(kLiteralCoderSize) << (properties.lc + properties.lp);
  return literals * sizeof(lzma1::Probability) + sizeof(OwnEngine) +
         dictionary_reach(properties.dictionary_size);
}

std::unique_ptr<DecoderEngine> make_own_engine(const lzma1_properties &properties,
                                               HRESULT *result) {
  std::unique_ptr<OwnEngine> engine(new (std::nothrow) OwnEngine(properties));
  if (!engine || !engine->allocate_tables()) {
    *result = E_OUTOFMEMORY;
    return nullptr;
  }
  *result = S_OK;
  return engine;
}

bool OwnEngine::allocate_tables() {
  literal_count_ = static_cast<size_t>(kLiteralCoderSize) << (properties_.lc + properties_.lp);
  literals_.reset(new (std::nothrow) Probability[literal_count_]);
  return literals_ != nullptr;
}

HRESULT OwnEngine::start(uint64_t size) {
  status_ = engine_status::corrupt;
  stored_size_ = size;
  // Distances reach back at most over the dictionary, and never over more
  // than the stream holds: the window is the smaller of the two.
  uint64_t window = dictionary_reach(properties_.dictionary_size);
  if (size < window)
    window = std::max<uint64_t>(size, 1);
  if (!window_ || window_size_ != window) {
    window_.reset();
    window_size_ = 0;
    buffer_size_ = 0;
    if (window > SIZE_MAX - kWindowSlack - 8)
      return E_OUTOFMEMORY;
    window_.reset(new (std::nothrow) uint8_t[window + kWindowSlack + 8]);
    if (!window_)
      return E_OUTOFMEMORY;
    window_size_ = static_cast<size_t>(window);
    buffer_size_ = window_size_ + kWindowSlack;
  }
  if (!literals_)
    return E_OUTOFMEMORY;

  fill(literals_.get(), literal_count_);
  fill(reinterpret_cast<Probability *>(&model_), sizeof model_ / sizeof(Probability));
  window_pos_ = 0;
  window_full_ = 0;
  total_out_ = 0;
  range_ = 0;
  code_ = 0;
  start_bytes_ = 0;
  state_ = 0;
  std::fill(rep_, rep_ + 4, 0);
  pending_length_ = 0;
  held_count_ = 0;
  status_ = engine_status::running;
  return S_OK;
}

engine_status OwnEngine::finish(engine_status status) {
  status_ = status;
  return status;
}

uint8_t OwnEngine::byte_back(uint32_t distance) const {
  size_t back = static_cast<size_t>(distance) + 1;
  return window_[window_pos_ >= back ? window_pos_ - back : window_pos_ + buffer_size_ - back];
}

void OwnEngine::put_byte(uint8_t byte, engine_buffers &buffers) {
  window_[window_pos_] = byte;
  if (++window_pos_ == buffer_size_)
    window_pos_ = 0;
  if (window_full_ < window_size_)
    ++window_full_;
  ++total_out_;
  *buffers.next_out++ = byte;
  --buffers.avail_out;
}

bool OwnEngine::start_range_decoder(engine_buffers &buffers) {
  while (start_bytes_ < kStartBytes) {
    if (buffers.avail_in == 0)
      return false;
    uint8_t byte = *buffers.next_in++;
    --buffers.avail_in;
    // An encoder always begins with a zero byte (its carry cell).
    if (start_bytes_ == 0 && byte != 0) {
      finish(engine_status::corrupt);
      return false;
    }
    code_ = (code_ << 8) | byte;
    ++start_bytes_;
  }
  range_ = 0xFFFFFFFFu;
  return true;
}

void OwnEngine::copy_match(engine_buffers &buffers) {
  uint64_t limit = std::min<uint64_t>(pending_length_, buffers.avail_out);
  if (stored_size_ != UINT64_MAX)
    limit = std::min(limit, stored_size_ - total_out_);
  size_t count = static_cast<size_t>(limit);
  size_t back = static_cast<size_t>(rep_[0]) + 1;
  size_t from = window_pos_ >= back ? window_pos_ - back : window_pos_ + buffer_size_ - back;
  uint8_t *window = window_.get();
  uint8_t *out = buffers.next_out;
  size_t done = 0;
  if (back == 1) {
    // A run of the last byte.
    uint8_t byte = window[from];
    std::memset(out, byte, count);
    while (done < count) {
      size_t piece = std::min(count - done, buffer_size_ - window_pos_);
      std::memset(window + window_pos_, byte, piece);
      done += piece;
      window_pos_ += piece;
      if (window_pos_ == buffer_size_)
        window_pos_ = 0;
    }
  } else if (back < 16) {
    // Short distances byte by byte: a match overlapping itself repeats its start.
    for (; done < count; ++done) {
      uint8_t byte = window[from];
      if (++from == buffer_size_)
        from = 0;
      window[window_pos_] = byte;
      if (++window_pos_ == buffer_size_)
        window_pos_ = 0;
      out[done] = byte;
    }
  } else {
    // Pieces of at most the distance never read what they write; but a
    // source almost a whole window back lies just ahead of its destination
    // and may share bytes with it, which memmove copies as they were.
    while (done < count) {
      size_t piece =
          std::min({count - done, back, buffer_size_ - from, buffer_size_ - window_pos_});
      std::memmove(window + window_pos_, window + from, piece);
      std::memcpy(out + done, window + window_pos_, piece);
      done += piece;
      from += piece;
      if (from == buffer_size_)
        from = 0;
      window_pos_ += piece;
      if (window_pos_ == buffer_size_)
        window_pos_ = 0;
    }
  }
  window_full_ = std::min(window_full_ + count, window_size_);
  total_out_ += count;
  buffers.next_out += count;
  buffers.avail_out -= count;
  pending_length_ -= static_cast<unsigned>(count);
}

template <bool Guarded>
unsigned OwnEngine::decode_length(RangeDecoder &rc, LengthModel &model, unsigned pos_state) {
  if (!decode_bit<Guarded>(rc, model.choice))
    return kMatchLengthMin + decode_tree<Guarded>(rc, model.low[pos_state], 3);
  if (!decode_bit<Guarded>(rc, model.choice2))
    return kMatchLengthMin + 8 + decode_tree<Guarded>(rc, model.mid[pos_state], 3);
  return kMatchLengthMin + 16 + decode_tree<Guarded>(rc, model.high, 8);
}

template <bool Guarded> uint32_t OwnEngine::decode_distance(RangeDecoder &rc, unsigned length) {
  unsigned length_state = std::min(length - kMatchLengthMin, 3u);
  unsigned slot = decode_tree<Guarded>(rc, model_.distance_slot[length_state], 6);
  if (slot < 4)
    return slot;
  unsigned direct = (slot >> 1) - 1;
  uint32_t distance = (2u | (slot & 1)) << direct;
  if (slot < 14)
    return distance + decode_reverse_tree<Guarded>(rc, model_.distance_special[slot - 4], direct);
  distance += decode_direct_bits(rc, direct - 4) << 4;
  return distance + decode_reverse_tree<Guarded>(rc, model_.align, 4);
}

// The stream may end at a match with the end marker's distance: where its size
// is unknown, or right at its stored size. The encoder then flushes its range
// coder, which leaves the code register at zero.
template <bool Guarded>
OwnEngine::Symbol OwnEngine::decode_end_marker(RangeDecoder &rc, bool at_size) {
  if (!end_marker_allowed(stored_size_ != UINT64_MAX, at_size))
    return Symbol::damaged;
  rc.normalize();
  if (rc.short_input)
    return Symbol::short_input;
  return range_coder_flushed(rc.code) ? Symbol::end : Symbol::damaged;
}

// Decodes one symbol and, when it is complete and sound, applies it to the
// state. At the stored size only the end of the stream is acceptable: the
// flushed range coder, or the end marker. Nothing is applied when the input
// ran short.
template <bool Guarded> OwnEngine::Symbol OwnEngine::decode_symbol(RangeDecoder &rc, bool at_size) {
  if (at_size) {
    rc.normalize();
    if (rc.short_input)
      return Symbol::short_input;
    if (range_coder_flushed(rc.code))
      return Symbol::end;
  }
  unsigned pos_state = static_cast<unsigned>(total_out_) & ((1u << properties_.pb) - 1);
  unsigned state = state_;

  if (!decode_bit<Guarded>(rc, model_.is_match[state][pos_state])) {
    unsigned lc = properties_.lc;
    unsigned previous = window_full_ > 0 ? byte_back(0) : 0;
    unsigned position_bits = static_cast<unsigned>(total_out_) & ((1u << properties_.lp) - 1);
    Probability *probs =
        literals_.get() + kLiteralCoderSize * ((position_bits << lc) + (previous >> (8 - lc)));
    unsigned symbol = 1;
    if (state >= kFirstMatchState) {
      // After a match the byte at rep0 predicts this one, bit by bit, until
      // the first bit where they differ.
      unsigned match_byte = byte_back(rep_[0]);
      while (symbol < 0x100) {
        unsigned match_bit = (match_byte >> 7) & 1;
        match_byte <<= 1;
        unsigned bit = decode_bit<Guarded>(rc, probs[((1 + match_bit) << 8) + symbol]);
        symbol = (symbol << 1) | bit;
        if (bit != match_bit)
          break;
      }
    }
    while (symbol < 0x100)
      symbol = (symbol << 1) | decode_bit<Guarded>(rc, probs[symbol]);
    if (rc.short_input)
      return Symbol::short_input;
    if (at_size)
      return Symbol::damaged;
    state_ = lzma1::state_after_literal(state);
    literal_ = static_cast<uint8_t>(symbol);
    return Symbol::literal;
  }

  unsigned length;
  if (!decode_bit<Guarded>(rc, model_.is_rep[state])) {
    length = decode_length<Guarded>(rc, model_.match_length, pos_state);
    uint32_t distance = decode_distance<Guarded>(rc, length);
    if (rc.short_input)
      return Symbol::short_input;
    if (distance == kEndMarkerCode)
      return decode_end_marker<Guarded>(rc, at_size);
    if (at_size || !distance_reaches(distance, window_full_))
      return Symbol::damaged;
    rep_[3] = rep_[2];
    rep_[2] = rep_[1];
    rep_[1] = rep_[0];
    rep_[0] = distance;
    state_ = lzma1::state_after_match(state);
  } else {
    // A repeat needs something to repeat: before the first byte it is damage
    // as soon as it shows.
    if (rc.short_input)
      return Symbol::short_input;
    if (!repeat_allowed(window_full_))
      return Symbol::damaged;
    unsigned which = 0;
    if (!decode_bit<Guarded>(rc, model_.is_rep_g0[state])) {
      if (!decode_bit<Guarded>(rc, model_.is_rep0_long[state][pos_state])) {
        // One byte from rep0.
        if (rc.short_input)
          return Symbol::short_input;
        if (at_size || !distance_reaches(rep_[0], window_full_))
          return Symbol::damaged;
        state_ = lzma1::state_after_short_rep(state);
        pending_length_ = 1;
        return Symbol::match;
      }
    } else if (!decode_bit<Guarded>(rc, model_.is_rep_g1[state])) {
      which = 1;
    } else if (!decode_bit<Guarded>(rc, model_.is_rep_g2[state])) {
      which = 2;
    } else {
      which = 3;
    }
    length = decode_length<Guarded>(rc, model_.rep_length, pos_state);
    if (rc.short_input)
      return Symbol::short_input;
    uint32_t distance = rep_[which];
    if (at_size || !distance_reaches(distance, window_full_))
      return Symbol::damaged;
    // The distance used moves to the front; the ones before it move back.
    for (unsigned i = which; i > 0; --i)
      rep_[i] = rep_[i - 1];
    rep_[0] = distance;
    state_ = lzma1::state_after_rep(state);
  }
  pending_length_ = length;
  return Symbol::match;
}

// Decodes the next symbol straight from the caller's input when it surely
// holds the whole symbol, otherwise from the held-back bytes followed by as
// much of the caller's input as fits, undoing the attempt when even that is
// too little. Input is consumed exactly as far as the decoder read it.
OwnEngine::Symbol OwnEngine::decode_next_symbol(engine_buffers &buffers, bool at_size) {
  RangeDecoder rc;
  rc.range = range_;
  rc.code = code_;
  if (held_count_ == 0 && buffers.avail_in >= kMaxSymbolInput) {
    rc.next = buffers.next_in;
    rc.end = buffers.next_in + buffers.avail_in;
    Symbol symbol = decode_symbol<false>(rc, at_size);
    assert(!rc.short_input);
    size_t used = static_cast<size_t>(rc.next - buffers.next_in);
    buffers.next_in += used;
    buffers.avail_in -= used;
    range_ = rc.range;
    code_ = rc.code;
    return symbol;
  }

  size_t old_count = held_count_;
  size_t taken = std::min(buffers.avail_in, kHeldCapacity - old_count);
  std::memcpy(held_ + old_count, buffers.next_in, taken);
  held_count_ += taken;
  rc.next = held_;
  rc.end = held_ + held_count_;
  journal_.count = 0;
  rc.journal = &journal_;
  Symbol symbol = decode_symbol<true>(rc, at_size);
  if (symbol == Symbol::short_input) {
    // Everything offered is part of this symbol: keep it all for next time.
    journal_.undo();
    buffers.next_in += taken;
    buffers.avail_in -= taken;
    return symbol;
  }
  size_t used = static_cast<size_t>(rc.next - held_);
  if (used >= old_count) {
    size_t from_caller = used - old_count;
    buffers.next_in += from_caller;
    buffers.avail_in -= from_caller;
    held_count_ = 0;
  } else {
    // The caller's bytes are handed back; the rest of the held ones stay.
    std::memmove(held_, held_ + used, old_count - used);
    held_count_ = old_count - used;
  }
  range_ = rc.range;
  code_ = rc.code;
  return symbol;
}

[[gnu::always_inline]] inline unsigned
OwnEngine::decode_length_fast(lzma1::FastRangeDecoder &rc, LengthModel &model, unsigned pos_state) {
  if (!rc.bit(model.choice))
    return kMatchLengthMin + rc.tree<3>(model.low[pos_state]);
  if (!rc.bit(model.choice2))
    return kMatchLengthMin + 8 + rc.tree<3>(model.mid[pos_state]);
  return kMatchLengthMin + 16 + rc.tree<8>(model.high);
}

[[gnu::always_inline]] inline uint32_t
OwnEngine::decode_distance_fast(lzma1::FastRangeDecoder &rc, unsigned length) {
  unsigned length_state = length - kMatchLengthMin < 3 ? length - kMatchLengthMin : 3;
  unsigned slot = rc.tree<6>(model_.distance_slot[length_state]);
  if (slot < 4)
    return slot;
  unsigned direct = (slot >> 1) - 1;
  uint32_t distance = (2u | (slot & 1)) << direct;
  if (slot < 14)
    return distance + rc.reverse_tree(model_.distance_special[slot - 4], direct);
  distance += rc.direct_bits(direct - 4) << 4;
  return distance + rc.reverse_tree(model_.align, 4);
}

namespace {

// The state after a literal, by the state before it.
constexpr uint8_t kAfterLiteral[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

// Copies `length` bytes from `distance` + 1 back to window[pos], in a window
// of `size` bytes that has room for the whole match and 7 bytes more after
// pos (the slack) and that can be read 7 bytes past its end.
[[gnu::always_inline]] inline void copy_in_window(uint8_t *window, size_t size, size_t pos,
                                                  uint32_t distance, unsigned length) {
  size_t back = static_cast<size_t>(distance) + 1;
  size_t from = pos >= back ? pos - back : pos + size - back;
  uint8_t *to = window + pos;
  if (from + length <= size) {
    const uint8_t *source = window + from;
    if (back >= 8) {
      // Eight bytes at a time: a piece never reads what it writes, as the
      // source is at least 8 bytes behind (or, wrapped, ahead of) the
      // destination; the last piece may write up to 7 bytes past the match.
      uint8_t *end = to + length;
      do {
        uint64_t piece;
        std::memcpy(&piece, source, 8);
        std::memcpy(to, &piece, 8);
        to += 8;
        source += 8;
      } while (to < end);
    } else {
      // A short distance repeats the match's start byte by byte.
      for (unsigned i = 0; i < length; ++i)
        to[i] = source[i];
    }
    return;
  }
  // The source runs over the window's end: byte by byte, wrapping.
  for (unsigned i = 0; i < length; ++i) {
    to[i] = window[from];
    if (++from == size)
      from = 0;
  }
}

} // namespace

// Decodes symbols while the input surely holds the next whole symbol and the
// output room, the window before its end and the stored size all take the
// longest match: the range decoder's registers, the state and the distances in
// local variables, each byte written once into the window, and the bytes of
// this run copied out in one piece at its end. Returns end or damaged when the
// stream ends or is damaged, short_input when the careful path must go on
// (nothing decoded then, or the run's bytes are out). Called with
// pending_length_ and held_count_ 0; at the stored size it does nothing.
OwnEngine::Symbol OwnEngine::decode_fast(engine_buffers &buffers) {
  // The properties of every stream vizi writes get their own copy, with the
  // shifts and masks as constants.
  if (properties_.lc == 3 && properties_.lp == 0 && properties_.pb == 2)
    return decode_fast_with<true>(buffers);
  return decode_fast_with<false>(buffers);
}

template <bool Lc3Lp0Pb2> OwnEngine::Symbol OwnEngine::decode_fast_with(engine_buffers &buffers) {
  const size_t start = window_pos_;
  // Near the window's end (in its slack too) the careful path goes on.
  if (buffer_size_ < start + kWindowSlack + kMaxMatch)
    return Symbol::short_input;
  size_t room = std::min(buffers.avail_out, buffer_size_ - kWindowSlack - start);
  if (stored_size_ != UINT64_MAX)
    room = static_cast<size_t>(std::min<uint64_t>(room, stored_size_ - total_out_));
  if (room < kMaxMatch || buffers.avail_in < kMaxSymbolInput)
    return Symbol::short_input;
  const size_t stop = start + room - kMaxMatch;
  const uint8_t *const in_stop = buffers.next_in + (buffers.avail_in - kMaxSymbolInput);

  uint8_t *const window = window_.get();
  const size_t size = buffer_size_;
  const unsigned lc = Lc3Lp0Pb2 ? 3 : properties_.lc;
  const unsigned pb_mask = (1u << (Lc3Lp0Pb2 ? 2 : properties_.pb)) - 1;
  const unsigned lp_mask = (1u << (Lc3Lp0Pb2 ? 0 : properties_.lp)) - 1;
  Probability *const literals = literals_.get();
  // The stream position less the window position, for the position bits.
  const unsigned position_offset = static_cast<unsigned>(total_out_) - static_cast<unsigned>(start);
  const bool sized = stored_size_ != UINT64_MAX;
  // How far distances reach once the window is full, and at this run's start.
  const size_t reach = window_size_;
  const size_t full_at_start = window_full_;

  lzma1::FastRangeDecoder rc{range_, code_, buffers.next_in};
  unsigned state = state_;
  uint32_t rep0 = rep_[0], rep1 = rep_[1], rep2 = rep_[2], rep3 = rep_[3];
  size_t pos = start;
  Symbol outcome = Symbol::short_input;
  while (pos <= stop && rc.next <= in_stop) {
    const unsigned position = static_cast<unsigned>(pos) + position_offset;
    const unsigned pos_state = position & pb_mask;
    if (!rc.bit(model_.is_match[state][pos_state])) {
      unsigned previous = pos > 0 ? window[pos - 1]
                                  : (full_at_start > 0 ? window[size - 1] : 0u);
      Probability *probs =
          literals + kLiteralCoderSize * (((position & lp_mask) << lc) + (previous >> (8 - lc)));
      unsigned symbol;
      if (state < kFirstMatchState) {
        symbol = rc.select_tree<8>(probs);
      } else {
        // After a match the byte at rep0 predicts this one until the first bit
        // where they differ; `offset` is 0x100 while they agree, then 0.
        size_t back = static_cast<size_t>(rep0) + 1;
        unsigned match_byte = window[pos >= back ? pos - back : pos + size - back];
        unsigned offset = 0x100;
        symbol = 1;
        do {
          match_byte <<= 1;
          unsigned agreeing = offset;
          offset &= match_byte;
          unsigned bit = rc.select_bit(probs[offset + agreeing + symbol]);
          symbol = (symbol << 1) | bit;
          offset ^= agreeing & (bit - 1);
        } while (symbol < 0x100);
        symbol -= 0x100;
      }
      window[pos++] = static_cast<uint8_t>(symbol);
      state = kAfterLiteral[state];
      continue;
    }

    const size_t full = std::min(full_at_start + (pos - start), reach);
    unsigned length;
    if (!rc.bit(model_.is_rep[state])) {
      length = decode_length_fast(rc, model_.match_length, pos_state);
      uint32_t distance = decode_distance_fast(rc, length);
      if (!distance_reaches(distance, full) || distance == kEndMarkerCode) {
        // This path stops short of the stored size, so it is never at it.
        if (distance == kEndMarkerCode && end_marker_allowed(sized, false)) {
          rc.normalize();
          outcome = range_coder_flushed(rc.code) ? Symbol::end : Symbol::damaged;
        } else {
          outcome = Symbol::damaged;
        }
        break;
      }
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = distance;
      state = lzma1::state_after_match(state);
    } else {
      if (!repeat_allowed(full)) {
        outcome = Symbol::damaged;
        break;
      }
      if (!rc.bit(model_.is_rep_g0[state])) {
        if (!rc.bit(model_.is_rep0_long[state][pos_state])) {
          // One byte from rep0.
          if (!distance_reaches(rep0, full)) {
            outcome = Symbol::damaged;
            break;
          }
          size_t back = static_cast<size_t>(rep0) + 1;
          window[pos] = window[pos >= back ? pos - back : pos + size - back];
          ++pos;
          state = lzma1::state_after_short_rep(state);
          continue;
        }
      } else {
        uint32_t distance;
        if (!rc.bit(model_.is_rep_g1[state])) {
          distance = rep1;
        } else {
          if (!rc.bit(model_.is_rep_g2[state])) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      length = decode_length_fast(rc, model_.rep_length, pos_state);
      if (!distance_reaches(rep0, full)) {
        outcome = Symbol::damaged;
        break;
      }
      state = lzma1::state_after_rep(state);
    }
    copy_in_window(window, size, pos, rep0, length);
    pos += length;
  }

  size_t produced = pos - start;
  std::memcpy(buffers.next_out, window + start, produced);
  buffers.next_out += produced;
  buffers.avail_out -= produced;
  size_t used = static_cast<size_t>(rc.next - buffers.next_in);
  buffers.next_in = rc.next;
  buffers.avail_in -= used;
  window_pos_ = pos;
  window_full_ = std::min(full_at_start + produced, reach);
  total_out_ += produced;
  range_ = rc.range;
  code_ = rc.code;
  state_ = state;
  rep_[0] = rep0;
  rep_[1] = rep1;
  rep_[2] = rep2;
  rep_[3] = rep3;
  return outcome;
}

engine_status OwnEngine::decode(engine_buffers &buffers) {
  if (status_ != engine_status::running)
    return status_;
  if (start_bytes_ < kStartBytes && !start_range_decoder(buffers))
    return status_;
  for (;;) {
    if (pending_length_ > 0) {
      copy_match(buffers);
      if (pending_length_ > 0) {
        // A match that runs past the stored size is damage.
        if (total_out_ == stored_size_)
          return finish(engine_status::corrupt);
        return engine_status::running;
      }
    }
    if (held_count_ == 0) {
      Symbol fast = decode_fast(buffers);
      if (fast == Symbol::end)
        return finish(engine_status::stream_end);
      if (fast == Symbol::damaged)
        return finish(engine_status::corrupt);
    }
    bool at_size = total_out_ == stored_size_;
    if (!at_size && buffers.avail_out == 0)
      return engine_status::running;
    switch (decode_next_symbol(buffers, at_size)) {
    case Symbol::literal:
      put_byte(literal_, buffers);
      break;
    case Symbol::match:
      break;
    case Symbol::end:
      return finish(engine_status::stream_end);
    case Symbol::short_input:
      return engine_status::running;
    case Symbol::damaged:
      return finish(engine_status::corrupt);
    }
  }
}

} // namespace NLZMA
} // namespace NCompress
