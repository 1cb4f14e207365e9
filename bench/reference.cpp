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
// The output leaves through one reused 1 MiB buffer, written out whenever it is
// full; OUT "-" drops it instead, as a test run does. The output of encode is a
// whole .lzma file, the same bytes vizi writes: the header names the preset's
// dictionary and the size. With --end-marker the stream is made as vizi makes it
// for standard input, whose size it does not know: no size in the header, an
// end marker, and the preset's whole window. Otherwise an input smaller than
// the dictionary is coded with a window just large enough for it, as vizi does
// for a named input, unless --no-fit is given.
#include <lzma.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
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

// The whole of a file, in memory allocated without being cleared first.
struct whole_file {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

whole_file read_file(const std::string &name) {
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0)
    die("cannot open " + name);
  struct stat st;
  if (::fstat(fd, &st) != 0)
    die("cannot stat " + name);
  whole_file file;
  file.size = static_cast<size_t>(st.st_size);
  file.data.reset(new uint8_t[file.size + 1]);
  size_t done = 0;
  while (done < file.size) {
    ssize_t got = ::read(fd, file.data.get() + done, file.size - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      die("cannot read " + name);
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  return file;
}

// Where the coder's output goes: one reused buffer, written out (or dropped)
// whenever it is full and at the end, so that the output costs no more than
// the write itself.
class sink {
public:
  sink() : buffer_(new uint8_t[kSize]) {}
  void open(const std::string &name) {
    name_ = name;
    fd_ = name == "-" ? -1 : ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (name != "-" && fd_ < 0)
      die("cannot create " + name);
    used_ = 0;
    total_ = 0;
  }
  uint8_t *room() { return buffer_.get() + used_; }
  size_t room_size() const { return kSize - used_; }
  void produced(size_t n) {
    used_ += n;
    total_ += n;
    if (used_ == kSize)
      flush();
  }
  void put(const uint8_t *data, size_t n) {
    std::memcpy(room(), data, n);
    produced(n);
  }
  void close() {
    flush();
    if (fd_ >= 0 && ::close(fd_) != 0)
      die("cannot close " + name_);
    fd_ = -1;
  }
  uint64_t total() const { return total_; }

private:
  static constexpr size_t kSize = size_t{1} << 20;
  void flush() {
    size_t done = 0;
    while (fd_ >= 0 && done < used_) {
      ssize_t put = ::write(fd_, buffer_.get() + done, used_ - done);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        die("cannot write " + name_);
      done += static_cast<size_t>(put);
    }
    used_ = 0;
  }
  std::unique_ptr<uint8_t[]> buffer_;
  std::string name_;
  int fd_ = -1;
  size_t used_ = 0;
  uint64_t total_ = 0;
};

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

void put_header(sink &out, uint32_t dictionary, uint64_t size) {
  uint8_t header[13];
  header[0] = static_cast<uint8_t>((kPb * 5 + kLp) * 9 + kLc);
  for (int i = 0; i < 4; ++i)
    header[1 + i] = static_cast<uint8_t>(dictionary >> (8 * i));
  for (int i = 0; i < 8; ++i)
    header[5 + i] = static_cast<uint8_t>(size >> (8 * i));
  out.put(header, sizeof header);
}

// Runs the coder over all of its input into out, to the end of the stream.
void code_to_end(lzma_stream *strm, sink &out, const char *failure) {
  for (;;) {
    strm->next_out = out.room();
    strm->avail_out = out.room_size();
    lzma_ret ret = lzma_code(strm, LZMA_FINISH);
    out.produced(out.room_size() - strm->avail_out);
    if (ret == LZMA_STREAM_END)
      return;
    if (ret != LZMA_OK)
      die(failure);
  }
}

// Encodes `in` into a whole .lzma file. The stream is reused from one call to
// the next, so that the library may keep what it can of its tables.
void encode(lzma_stream *strm, int level, bool end_marker, bool fit, const whole_file &in,
            sink &out) {
  lzma_options_lzma o = options_for(level);
  put_header(out, o.dict_size, end_marker ? kUnknown : in.size);
  if (fit && in.size < o.dict_size)
    o.dict_size = in.size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN
                                               : static_cast<uint32_t>(in.size);
  o.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_raw_encoder(strm, filters) != LZMA_OK)
    die("encoder set-up failed");

  strm->next_in = in.data.get();
  strm->avail_in = in.size;
  code_to_end(strm, out, "encoder failed");
}

// Decodes a whole .lzma file; returns the number of bytes it gave.
uint64_t decode(lzma_stream *strm, const whole_file &in, sink &out) {
  const uint8_t *h = in.data.get();
  if (in.size < 13 || h[0] >= 9 * 5 * 5)
    die("not a .lzma file");
  lzma_options_lzma o;
  std::memset(&o, 0, sizeof o);
  o.lc = h[0] % 9;
  o.lp = h[0] / 9 % 5;
  o.pb = h[0] / 45;
  o.dict_size = 0;
  for (int i = 0; i < 4; ++i)
    o.dict_size |= static_cast<uint32_t>(h[1 + i]) << (8 * i);
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i)
    size |= static_cast<uint64_t>(h[5 + i]) << (8 * i);
  o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  o.ext_size_low = static_cast<uint32_t>(size);
  o.ext_size_high = static_cast<uint32_t>(size >> 32);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_raw_decoder(strm, filters) != LZMA_OK)
    die("decoder set-up failed");

  uint64_t before = out.total();
  strm->next_in = h + 13;
  strm->avail_in = in.size - 13;
  code_to_end(strm, out, "decoder failed: corrupt or truncated input");
  return out.total() - before;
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
      end_marker = true, fit = false;
    else if (a == "--no-fit")
      fit = false;
    else
      operands.push_back(a);
  }
  // Memory given back to the system would be taken again, page by page, for
  // the next file's tables: keep it, so that what is left is the codec's work.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  lzma_stream strm = LZMA_STREAM_INIT;
  sink out;

  if (command == "memusage" && operands.size() == 1) {
    lzma_options_lzma o = options_for(level_of(operands[0].c_str()));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::printf("encoder %llu decoder %llu\n",
                static_cast<unsigned long long>(lzma_raw_encoder_memusage(filters)),
                static_cast<unsigned long long>(lzma_raw_decoder_memusage(filters)));
    return 0;
  }
  if (command == "encode" && operands.size() == 3) {
    whole_file in = read_file(operands[1]);
    out.open(operands[2]);
    encode(&strm, level_of(operands[0].c_str()), end_marker, fit, in, out);
    out.close();
  } else if (command == "decode" && operands.size() == 2) {
    whole_file in = read_file(operands[0]);
    out.open(operands[1]);
    decode(&strm, in, out);
    out.close();
  } else if (command == "encode-many" && operands.size() >= 2) {
    int level = level_of(operands[0].c_str());
    for (size_t i = 1; i < operands.size(); ++i) {
      whole_file in = read_file(operands[i]);
      out.open(operands[i] + ".lzma");
      encode(&strm, level, false, fit, in, out);
      out.close();
    }
  } else if (command == "decode-many" && !operands.empty()) {
    for (const std::string &name : operands) {
      static const std::string suffix = ".lzma";
      if (name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        die("no .lzma suffix: " + name);
      whole_file in = read_file(name);
      out.open(name.substr(0, name.size() - suffix.size()));
      decode(&strm, in, out);
      out.close();
    }
  } else {
    return usage();
  }
  lzma_end(&strm);
  return 0;
}
