// libFuzzer target for the round trip: data compressed by lzma::encode with
// settings drawn from the input (level, -A, -D, -F and the settings of
// --encoder, each within the range the options allow, or left to the preset),
// as a named file (stored size) or as
// standard input (end marker), must come back byte for byte from
// lzma::decode; so must two streams compressed into one buffer.
//
// Input layout: byte 0 level, byte 1 -A, byte 2 -D, byte 3 the nice length,
// byte 4 forms (bit 0: the first stream has an end marker; bit 1: a second
// stream follows; bit 2: it has an end marker; bits 3-7, when not all 0:
// lc and lp, with pb, match finder, depth and a dictionary between powers of
// two drawn from bytes 0-2), bytes 5-6 where the data is split between the
// two streams; the rest is the data.
//
// Streams with an end marker are compressed without a known size, so the
// encoder sets up the whole dictionary: for them -D stays at 2^20 or below, so
// that a run costs what its data costs. A stored size lets the encoder fit its
// window to the data, so every -D is allowed there.

#include "fuzz_streams.h"

#include "codec/finder_names.h"
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/settings.h"
#include "support/memory_streams.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace {

// The data in pieces of any length: now and then a small one.
ISequentialInStream *varied_reader(const std::string &data) {
  auto *reader = new testing_support::MemoryInStream(data);
  reader->varied = true;
  return reader;
}

struct Settings {
  int level;
  lzma::lzma_option overrides;
};

Settings settings_from(const uint8_t *bytes, bool marked) {
  Settings s;
  s.level = 1 + bytes[0] % 9;
  s.overrides = {-1, 0, -1, nullptr, -1, -1, -1, -1};
  if (bytes[1] % 4 != 3)
    s.overrides.algorithm = static_cast<int16_t>(bytes[1] % 4);
  if (bytes[2] % 30 != 29)
    s.overrides.dictionary_size = uint32_t{1} << (bytes[2] % 29);
  if (bytes[3] != 0)
    s.overrides.fast_bytes = static_cast<int16_t>(2 + bytes[3] % 272);
  // The settings only --encoder reaches, when bits 3-7 of byte 4 are not all 0.
  if (const int extra = bytes[4] >> 3) {
    const int lc = (extra - 1) % 5;
    s.overrides.literal_context_bits = static_cast<int16_t>(lc);
    s.overrides.literal_pos_bits = static_cast<int16_t>((extra - 1) / 5 % (5 - lc));
    s.overrides.pos_state_bits = static_cast<int16_t>(bytes[0] / 9 % 5);
    const auto &finders = NCompress::NLZMA::kMatchFinderNames;
    s.overrides.match_finder = finders[bytes[2] / 30 % std::size(finders)].name;
    s.overrides.depth = static_cast<int16_t>(bytes[1] / 4);
    // A size between the powers of two, which the encoder rounds up.
    if (s.overrides.dictionary_size >= 4096)
      s.overrides.dictionary_size += s.overrides.dictionary_size / 3;
  }
  if (marked) {
    const uint32_t wanted = s.overrides.dictionary_size != 0
                                ? s.overrides.dictionary_size
                                : lzma::option_mapping[s.level].dictionary_size;
    if (wanted > (1u << 20))
      s.overrides.dictionary_size = 1u << 20;
  }
  return s;
}

std::string compress(const std::string &data, const Settings &s, bool marked) {
  lzma::settings.advanced_options = s.overrides;
  lzma::settings.stdinput = marked;
  CMyComPtr<ISequentialInStream> in(varied_reader(data));
  auto *sink = new FuzzOutStream;
  CMyComPtr<ISequentialOutStream> out(sink);
  NCompress::NLZMA::CEncoder encoder;
  // Every setting drawn is within range: encoding must not fail.
  try {
    lzma::encode(&encoder, in, out, lzma::option_mapping[s.level],
                 marked ? lzma::kUnknownSize : data.size());
  } catch (const lzma::Exception &) {
    std::abort();
  }
  return sink->data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 7)
    return 0;
  uint8_t forms = data[4];
  bool first_marked = forms & 1, two = forms & 2, second_marked = forms & 4;
  std::string payload(reinterpret_cast<const char *>(data) + 7, size - 7);
  size_t split = two ? (static_cast<size_t>(data[5]) | static_cast<size_t>(data[6]) << 8) : 0;
  if (!two || split > payload.size())
    split = payload.size();

  std::string first = payload.substr(0, split), second = payload.substr(split);
  std::string file = compress(first, settings_from(data, first_marked), first_marked);
  if (two)
    file += compress(second, settings_from(data, second_marked), second_marked);
  lzma::reset_settings();

  CMyComPtr<ISequentialInStream> in(varied_reader(file));
  auto *sink = new FuzzOutStream;
  CMyComPtr<ISequentialOutStream> out(sink);
  NCompress::NLZMA::CDecoder decoder;
  lzma::decode_summary summary;
  try {
    summary = lzma::decode(&decoder, in, out);
  } catch (const lzma::Exception &) {
    std::abort();
  }
  if (sink->data() != payload || summary.streams != (two ? 2u : 1u) ||
      summary.in_bytes != file.size() || summary.out_bytes != payload.size())
    std::abort();
  return 0;
}
