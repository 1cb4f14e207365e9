// The benchmark's reference: what the codec alone costs. One process reads the
// whole input into memory and runs the library's raw LZMA1 coder over memory
// buffers with exactly the settings of a level, so that the time it takes is the
// limit for vizi, which adds reading, writing and set-up around the same coder.
//
//   bench_reference encode LEVEL [--end-marker] [--no-fit] IN OUT
//   bench_reference decode IN OUT
//   bench_reference encode-many LEVEL [--no-fit] FILE...   (writes FILE.lzma)
//   bench_reference decode-many FILE...                    (FILE.lzma to FILE)
//   bench_reference memusage LEVEL
//
// OUT "-" discards the result (the decoder then works into a small scratch
// buffer, as a test run would). The output of encode is a whole .lzma file, the
// same bytes vizi writes: the header names the preset's dictionary and the size
// (or no size with --end-marker, as vizi does for standard input). Without
// --no-fit an input smaller than the dictionary is coded with a window just large
// enough for it, as vizi does for a named input of known size.
#include <lzma.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The presets of vizi's levels 1 to 9: mode (0 fast, otherwise normal),
// dictionary log2, nice length, match finder; lc 3, lp 0, pb 2 throughout.
struct preset {
  int algorithm;
  int dictionary_log2;
  uint32_t fast_bytes;
  lzma_match_finder match_finder;
};

const preset kPresets[10] = {
    {0, 0, 0, LZMA_MF_HC3},   {0, 16, 64, LZMA_MF_HC3},  {0, 20, 64, LZMA_MF_HC4},
    {1, 19, 64, LZMA_MF_BT4}, {2, 20, 64, LZMA_MF_BT4},  {2, 21, 128, LZMA_MF_BT4},
    {2, 22, 128, LZMA_MF_BT4}, {2, 23, 128, LZMA_MF_BT4}, {2, 24, 255, LZMA_MF_BT4},
    {2, 25, 255, LZMA_MF_BT4},
};

constexpr uint32_t kLc = 3, kLp = 0, kPb = 2;
constexpr uint64_t kUnknown = UINT64_MAX;

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "bench_reference: %s\n", what.c_str());
  std::exit(1);
}

int level_of(const char *text) {
  char *end = nullptr;
  long level = std::strtol(text, &end, 10);
  if (*end != '\0' || level < 1 || level > 9)
    die(std::string("bad level ") + text);
  return static_cast<int>(level);
}

std::vector<uint8_t> read_file(const std::string &name) {
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0)
    die("cannot open " + name);
  struct stat st;
  if (::fstat(fd, &st) != 0)
    die("cannot stat " + name);
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t got = ::read(fd, data.data() + done, data.size() - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      die("cannot read " + name);
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  return data;
}

void write_file(const std::string &name, const uint8_t *data, size_t size) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    die("cannot create " + name);
  size_t done = 0;
  while (done < size) {
    ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      die("cannot write " + name);
    done += static_cast<size_t>(put);
  }
  if (::close(fd) != 0)
    die("cannot close " + name);
}

lzma_options_lzma options_for(int level) {
  const preset &p = kPresets[level];
  lzma_options_lzma o;
  std::memset(&o, 0, sizeof o);
  o.dict_size = uint32_t{1} << p.dictionary_log2;
  o.lc = kLc;
  o.lp = kLp;
  o.pb = kPb;
  o.mode = p.algorithm == 0 ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
  o.nice_len = p.fast_bytes;
  o.mf = p.match_finder;
  o.depth = 0;
  return o;
}

void put_header(std::vector<uint8_t> &out, uint32_t dictionary, uint64_t size) {
  out.push_back(static_cast<uint8_t>((kPb * 5 + kLp) * 9 + kLc));
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(dictionary >> (8 * i)));
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<uint8_t>(size >> (8 * i)));
}

// Encodes `in` into a whole .lzma file in `out`. The stream is reused from one
// call to the next, so that the library may keep what it can of its tables.
void encode(lzma_stream *strm, int level, bool end_marker, bool fit, const std::vector<uint8_t> &in,
            std::vector<uint8_t> &out) {
  lzma_options_lzma o = options_for(level);
  out.clear();
  put_header(out, o.dict_size, end_marker ? kUnknown : in.size());
  if (fit && in.size() < o.dict_size)
    o.dict_size = in.size() < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN
                                                 : static_cast<uint32_t>(in.size());
  o.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_raw_encoder(strm, filters) != LZMA_OK)
    die("encoder set-up failed");

  out.resize(out.size() + in.size() + in.size() / 16 + 4096);
  strm->next_in = in.data();
  strm->avail_in = in.size();
  size_t pos = 13;
  for (;;) {
    strm->next_out = out.data() + pos;
    strm->avail_out = out.size() - pos;
    lzma_ret ret = lzma_code(strm, LZMA_FINISH);
    pos = out.size() - strm->avail_out;
    if (ret == LZMA_STREAM_END)
      break;
    if (ret != LZMA_OK)
      die("encoder failed");
    out.resize(out.size() * 2);
  }
  out.resize(pos);
}

// Decodes a whole .lzma file. With `discard` the result goes into a small
// scratch buffer and only its length is kept.
size_t decode(lzma_stream *strm, const std::vector<uint8_t> &in, std::vector<uint8_t> &out,
              bool discard) {
  if (in.size() < 13 || in[0] >= 9 * 5 * 5)
    die("not a .lzma file");
  lzma_options_lzma o;
  std::memset(&o, 0, sizeof o);
  o.lc = in[0] % 9;
  o.lp = in[0] / 9 % 5;
  o.pb = in[0] / 45;
  o.dict_size = 0;
  for (int i = 0; i < 4; ++i)
    o.dict_size |= static_cast<uint32_t>(in[1 + i]) << (8 * i);
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i)
    size |= static_cast<uint64_t>(in[5 + i]) << (8 * i);
  o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  o.ext_size_low = static_cast<uint32_t>(size);
  o.ext_size_high = static_cast<uint32_t>(size >> 32);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_raw_decoder(strm, filters) != LZMA_OK)
    die("decoder set-up failed");

  strm->next_in = in.data() + 13;
  strm->avail_in = in.size() - 13;
  if (discard)
    out.resize(1u << 20);
  else
    out.resize(size != kUnknown ? static_cast<size_t>(size) : in.size() * 4 + 4096);
  size_t total = 0, pos = 0;
  for (;;) {
    strm->next_out = out.data() + pos;
    strm->avail_out = out.size() - pos;
    lzma_ret ret = lzma_code(strm, LZMA_FINISH);
    size_t produced = out.size() - pos - strm->avail_out;
    total += produced;
    pos += produced;
    if (ret == LZMA_STREAM_END)
      break;
    if (ret != LZMA_OK)
      die("decoder failed: corrupt or truncated input");
    if (discard)
      pos = 0;
    else if (strm->avail_out == 0)
      out.resize(out.size() * 2);
  }
  if (!discard)
    out.resize(pos);
  return total;
}

int usage() {
  std::fprintf(stderr, "usage: bench_reference encode LEVEL [--end-marker] [--no-fit] IN OUT\n"
                       "       bench_reference decode IN OUT\n"
                       "       bench_reference encode-many LEVEL [--no-fit] FILE...\n"
                       "       bench_reference decode-many FILE...\n"
                       "       bench_reference memusage LEVEL\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  bool end_marker = false, fit = true;
  std::vector<std::string> operands;
  for (const std::string &a : args) {
    if (a == "--end-marker")
      end_marker = true;
    else if (a == "--no-fit")
      fit = false;
    else
      operands.push_back(a);
  }
  lzma_stream strm = LZMA_STREAM_INIT;
  std::vector<uint8_t> out;

  if (command == "memusage" && operands.size() == 1) {
    lzma_options_lzma o = options_for(level_of(operands[0].c_str()));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::printf("encoder %llu decoder %llu\n",
                static_cast<unsigned long long>(lzma_raw_encoder_memusage(filters)),
                static_cast<unsigned long long>(lzma_raw_decoder_memusage(filters)));
    return 0;
  }
  if (command == "encode" && operands.size() == 3) {
    std::vector<uint8_t> in = read_file(operands[1]);
    encode(&strm, level_of(operands[0].c_str()), end_marker, fit, in, out);
    if (operands[2] != "-")
      write_file(operands[2], out.data(), out.size());
  } else if (command == "decode" && operands.size() == 2) {
    std::vector<uint8_t> in = read_file(operands[0]);
    bool discard = operands[1] == "-";
    decode(&strm, in, out, discard);
    if (!discard)
      write_file(operands[1], out.data(), out.size());
  } else if (command == "encode-many" && operands.size() >= 2) {
    int level = level_of(operands[0].c_str());
    for (size_t i = 1; i < operands.size(); ++i) {
      std::vector<uint8_t> in = read_file(operands[i]);
      encode(&strm, level, false, fit, in, out);
      write_file(operands[i] + ".lzma", out.data(), out.size());
    }
  } else if (command == "decode-many" && !operands.empty()) {
    for (const std::string &name : operands) {
      static const std::string suffix = ".lzma";
      if (name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        die("no .lzma suffix: " + name);
      std::vector<uint8_t> in = read_file(name);
      decode(&strm, in, out, false);
      write_file(name.substr(0, name.size() - suffix.size()), out.data(), out.size());
    }
  } else {
    return usage();
  }
  lzma_end(&strm);
  return 0;
}
