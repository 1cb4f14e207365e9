// The own LZMA1 encoder against the library's, in one process over a whole
// file in memory, so that the runner's time, CPU and peak memory and
// cachegrind's count are of the coding alone:
//
//   bench_encoders encode own|vizi|library LEVEL IN OUT [THREADS]
//       writes IN as a .lzma file at LEVEL (1..9: the settings of vizi's
//       levels, lc 3 lp 0 pb 2, no end marker, the window fitted to a smaller
//       input as vizi fits it). `own` parses blocks THREADS at a time
//       (default 1) and codes them in order, on one thread coding each item
//       as the parse hands it over; `vizi` is the program's own encoder
//       (lzma1::encode_stream, its blocks, buffers and threads) over streams
//       in memory
//   bench_encoders check IN LZMA
//       decodes LZMA with the library's raw decoder; exit 0 when it gives IN
#include "codec/lzma1_encoder.h"
#include "codec/lzma1_parse.h"
#include "codec/range_encoder.h"
#include "codec/streams.h"

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct level_settings {
  bool fast;
  int dictionary_log2;
  uint32_t nice;
  lzma_match_finder library_finder;
  lzma1::match_finder_kind own_finder;
};

// The same presets as bench/reference.cpp (vizi's levels).
const level_settings kLevels[10] = {
    {true, 0, 0, LZMA_MF_HC3, lzma1::match_finder_kind::hc3},
    {true, 16, 64, LZMA_MF_HC3, lzma1::match_finder_kind::hc3},
    {true, 20, 64, LZMA_MF_HC4, lzma1::match_finder_kind::hc4},
    {false, 19, 64, LZMA_MF_BT4, lzma1::match_finder_kind::bt4},
    {false, 20, 64, LZMA_MF_BT4, lzma1::match_finder_kind::bt4},
    {false, 21, 128, LZMA_MF_BT4, lzma1::match_finder_kind::bt4},
    {false, 22, 128, LZMA_MF_BT4, lzma1::match_finder_kind::bt4},
    {false, 23, 128, LZMA_MF_BT4, lzma1::match_finder_kind::bt4},
    {false, 24, 255, LZMA_MF_BT4, lzma1::match_finder_kind::bt4},
    {false, 25, 255, LZMA_MF_BT4, lzma1::match_finder_kind::bt4},
};

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "bench_encoders: %s\n", what.c_str());
  std::exit(2);
}

std::vector<uint8_t> read_file(const char *name) {
  std::FILE *f = std::fopen(name, "rb");
  if (f == nullptr)
    die(std::string("cannot read ") + name);
  std::vector<uint8_t> bytes;
  uint8_t piece[1 << 16];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, f)) > 0)
    bytes.insert(bytes.end(), piece, piece + got);
  std::fclose(f);
  return bytes;
}

void write_file(const char *name, const std::vector<uint8_t> &bytes) {
  std::FILE *f = std::fopen(name, "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    die(std::string("cannot write ") + name);
}

constexpr uint32_t kLc = 3, kLp = 0, kPb = 2;

std::vector<uint8_t> header(uint32_t dictionary, uint64_t size) {
  std::vector<uint8_t> h(13);
  h[0] = static_cast<uint8_t>((kPb * 5 + kLp) * 9 + kLc);
  for (int i = 0; i < 4; ++i)
    h[1 + i] = static_cast<uint8_t>(dictionary >> (8 * i));
  for (int i = 0; i < 8; ++i)
    h[5 + i] = static_cast<uint8_t>(size >> (8 * i));
  return h;
}

// The window a stream of `size` bytes needs at most: the dictionary, or the
// size when smaller (at least 4 KiB), as vizi fits it.
uint32_t fitted(uint32_t dictionary, uint64_t size) {
  if (size >= dictionary)
    return dictionary;
  return static_cast<uint32_t>(std::max<uint64_t>(size, 4096));
}

std::vector<uint8_t> encode_library(const level_settings &l, const std::vector<uint8_t> &in) {
  const uint32_t dictionary = uint32_t{1} << l.dictionary_log2;
  std::vector<uint8_t> out = header(dictionary, in.size());
  lzma_options_lzma o;
  std::memset(&o, 0, sizeof o);
  o.dict_size = fitted(dictionary, in.size());
  o.lc = kLc;
  o.lp = kLp;
  o.pb = kPb;
  o.mode = l.fast ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
  o.nice_len = l.nice;
  o.mf = l.library_finder;
  o.depth = 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK)
    die("library encoder set-up failed");
  strm.next_in = in.data();
  strm.avail_in = in.size();
  std::vector<uint8_t> room(1u << 20);
  for (;;) {
    strm.next_out = room.data();
    strm.avail_out = room.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    out.insert(out.end(), room.data(), room.data() + (room.size() - strm.avail_out));
    if (ret == LZMA_STREAM_END)
      break;
    if (ret != LZMA_OK)
      die("library encoder failed");
  }
  lzma_end(&strm);
  return out;
}

// Codes items as the parse hands them over.
class coding_sink : public lzma1::item_sink {
public:
  coding_sink(lzma1::encoder_model &model, lzma1::RangeEncoder &coder, const uint8_t *data, uint64_t &pos)
      : model_(model), coder_(coder), data_(data), pos_(pos) {}
  void take(const lzma1::coded_item *items, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      lzma1::code_item(model_, coder_, items[i], data_ + pos_, pos_);
      pos_ += items[i].length;
    }
  }

private:
  lzma1::encoder_model &model_;
  lzma1::RangeEncoder &coder_;
  const uint8_t *data_;
  uint64_t &pos_;
};

// Blocks of a size that depends on the settings alone, each parsed over one
// window of the bytes before it.
uint64_t block_size(uint32_t window) { return std::max<uint64_t>(uint64_t{4} * window, uint64_t{16} << 20); }

std::vector<uint8_t> encode_own(const level_settings &l, const std::vector<uint8_t> &in, unsigned threads) {
  const uint32_t dictionary = uint32_t{1} << l.dictionary_log2;
  std::vector<uint8_t> out = header(dictionary, in.size());
  lzma1::parse_settings s;
  s.model.lc = kLc;
  s.model.lp = kLp;
  s.model.pb = kPb;
  s.dictionary = fitted(dictionary, in.size());
  s.finder = l.own_finder;
  s.mode = l.fast ? lzma1::parse_mode::fast : lzma1::parse_mode::normal;
  s.nice_length = l.nice;
  s.depth = 0;
  // For trying settings by hand: the depth and nice length of the own parse.
  if (const char *depth = std::getenv("BENCH_OWN_DEPTH"))
    s.depth = static_cast<uint32_t>(std::atoi(depth));
  if (const char *nice = std::getenv("BENCH_OWN_NICE"))
    s.nice_length = static_cast<uint32_t>(std::atoi(nice));
  lzma1::encoder_model model;
  model.start(s.model);
  lzma1::RangeEncoder coder;
  const uint64_t block = block_size(s.dictionary);
  const uint64_t size = in.size();
  const uint8_t *data = in.data();
  uint64_t pos = 0;
  std::vector<std::vector<lzma1::coded_item>> items(threads);
  for (uint64_t begin = 0; begin < size; begin += block * threads) {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      const uint64_t b = begin + t * block;
      items[t].clear();
      if (b >= size)
        break;
      auto job = [&, t, b] {
        const uint64_t e = std::min(b + block, size);
        const uint64_t prime = b > s.dictionary ? b - s.dictionary : 0;
        lzma1::parse_block(s, data, b, e, prime, std::min<uint64_t>(e + lzma1::kMatchLengthMax, size), items[t]);
      };
      if (threads == 1) {
        // One thread codes the items as they come, keeping none.
        const uint64_t e = std::min(b + block, size);
        const uint64_t prime = b > s.dictionary ? b - s.dictionary : 0;
        coding_sink sink(model, coder, data, pos);
        lzma1::parse_block(s, data, b, e, prime, std::min<uint64_t>(e + lzma1::kMatchLengthMax, size), sink);
      } else {
        workers.emplace_back(job);
      }
    }
    for (std::thread &w : workers)
      w.join();
    for (unsigned t = 0; t < threads; ++t)
      for (const lzma1::coded_item &item : items[t]) {
        lzma1::code_item(model, coder, item, data + pos, pos);
        pos += item.length;
      }
    std::vector<uint8_t> &made = coder.output();
    out.insert(out.end(), made.begin(), made.end());
    made.clear();
  }
  coder.flush();
  out.insert(out.end(), coder.output().begin(), coder.output().end());
  if (pos != size)
    die("the parse did not cover the input");
  return out;
}

// The input handed over as a stream, and the output gathered from one.
class memory_in : public ISequentialInStream {
public:
  explicit memory_in(const std::vector<uint8_t> &data) : data_(data) {}
  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override {
    const size_t n = std::min<size_t>(size, data_.size() - pos_);
    std::memcpy(data, data_.data() + pos_, n);
    pos_ += n;
    if (processed != nullptr)
      *processed = static_cast<uint32_t>(n);
    return S_OK;
  }

private:
  const std::vector<uint8_t> &data_;
  size_t pos_ = 0;
};

class memory_out : public ISequentialOutStream {
public:
  explicit memory_out(std::vector<uint8_t> &out) : out_(out) {}
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    out_.insert(out_.end(), bytes, bytes + size);
    if (processed != nullptr)
      *processed = size;
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }

private:
  std::vector<uint8_t> &out_;
};

std::vector<uint8_t> encode_vizi(const level_settings &l, const std::vector<uint8_t> &in, unsigned threads) {
  const uint32_t dictionary = uint32_t{1} << l.dictionary_log2;
  std::vector<uint8_t> out = header(dictionary, in.size());
  lzma1::encoder_settings s;
  s.model.lc = kLc;
  s.model.lp = kLp;
  s.model.pb = kPb;
  s.window = fitted(dictionary, in.size());
  s.finder = l.own_finder;
  s.fast = l.fast;
  s.nice = l.nice;
  s.depth = 0;
  // The program knows a file's size, and so holds the window rather than
  // blocks on one thread.
  s.input_size = in.size();
  // For the block-size sweep: blocks of this many windows (at least one
  // window; the program's own size is four, and 16 MiB at the least).
  if (const char *windows = std::getenv("BENCH_BLOCK_WINDOWS"))
    lzma1::set_block_size_for_tests(uint64_t{s.window} * std::max(1, std::atoi(windows)));
  CMyComPtr<ISequentialInStream> source(new memory_in(in));
  CMyComPtr<ISequentialOutStream> sink(new memory_out(out));
  if (lzma1::encode_stream(s, threads, source, sink) != S_OK)
    die("the program's own encoder failed");
  return out;
}

int check(const std::vector<uint8_t> &in, const std::vector<uint8_t> &file) {
  if (file.size() < 13)
    die("not a .lzma file");
  lzma_options_lzma o;
  std::memset(&o, 0, sizeof o);
  o.lc = file[0] % 9;
  o.lp = file[0] / 9 % 5;
  o.pb = file[0] / 45;
  for (int i = 0; i < 4; ++i)
    o.dict_size |= static_cast<uint32_t>(file[1 + i]) << (8 * i);
  o.dict_size = std::max<uint32_t>(o.dict_size, 4096);
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i)
    size |= uint64_t{file[5 + i]} << (8 * i);
  // The stream ends at the size of the header, where no end marker need be.
  o.ext_size_low = static_cast<uint32_t>(size);
  o.ext_size_high = static_cast<uint32_t>(size >> 32);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
    die("library decoder set-up failed");
  std::vector<uint8_t> got(in.size() + 1);
  strm.next_in = file.data() + 13;
  strm.avail_in = file.size() - 13;
  strm.next_out = got.data();
  strm.avail_out = got.size();
  const lzma_ret ret = lzma_code(&strm, LZMA_RUN);
  const size_t made = got.size() - strm.avail_out;
  lzma_end(&strm);
  if ((ret != LZMA_OK && ret != LZMA_STREAM_END) || made != in.size() ||
      !std::equal(in.begin(), in.end(), got.begin())) {
    std::fprintf(stderr, "bench_encoders: the stream does not decode to the input\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && std::strcmp(argv[1], "check") == 0)
    return check(read_file(argv[2]), read_file(argv[3]));
  if (argc < 6 || std::strcmp(argv[1], "encode") != 0)
    die("usage: bench_encoders encode own|vizi|library LEVEL IN OUT [THREADS] | check IN LZMA");
  const int level = std::atoi(argv[3]);
  if (level < 1 || level > 9)
    die("the level is 1 to 9");
  const unsigned threads = argc > 6 ? static_cast<unsigned>(std::max(1, std::atoi(argv[6]))) : 1;
  const std::vector<uint8_t> in = read_file(argv[4]);
  const std::string engine = argv[2];
  if (engine == "own")
    write_file(argv[5], encode_own(kLevels[level], in, threads));
  else if (engine == "vizi")
    write_file(argv[5], encode_vizi(kLevels[level], in, threads));
  else if (engine == "library")
    write_file(argv[5], encode_library(kLevels[level], in));
  else
    die("the engine is own, vizi or library");
  return 0;
}
