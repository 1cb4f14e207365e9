// Where a stream ends and what may follow it: a stream holds exactly its stored
// size (or ends at its end marker), a plausible header after it begins the next
// stream, and anything else after it is ignored. In process over memory streams
// (every prefix, one byte per read, the figures decode returns), and through the
// program for named files, standard input and test runs.
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/status.h"
#include "support/lzma_files.h"
#include "support/memory_streams.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

struct Decoded {
  std::string error; // empty: decode returned
  std::string out;
  lzma::decode_summary summary;
};

Decoded decode_from(MemoryInStream *in) {
  CMyComPtr<ISequentialInStream> hold_in(in);
  MemoryOutStream *out = new MemoryOutStream;
  CMyComPtr<ISequentialOutStream> hold_out(out);
  NCompress::NLZMA::CDecoder decoder;
  Decoded d;
  try {
    d.summary = lzma::decode(&decoder, hold_in, hold_out);
  } catch (const lzma::Exception &e) {
    d.error = e.what();
  }
  d.out = out->data();
  return d;
}

Decoded decode_bytes(const std::string &file) { return decode_from(new MemoryInStream(file)); }

bool starts_with(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string header(uint8_t properties, uint32_t dictionary) {
  std::string h(1, static_cast<char>(properties));
  for (int i = 0; i < 4; ++i)
    h += static_cast<char>(dictionary >> (8 * i));
  return h + size_field(0);
}

// Two kinds of data and their files: sized (as a named input) and marked (as
// standard input, size not given, end marker).
struct Fixtures {
  std::string a = sample_text(30000);
  std::string b = random_bytes(3000, 17) + sample_text(2000);
  std::string a_sized = compress_named(a);
  std::string a_marked = compress_piped(a);
  std::string b_sized = compress_named(b, {"-1"});
  std::string b_marked = compress_piped(b, {"-3"});
  std::string empty_sized = compress_named("");
  std::string empty_marked = compress_piped("");
};

const Fixtures &fixtures() {
  static const Fixtures f;
  return f;
}

TEST(PlausibleHeader, PropertiesByteAndDictionarySize) {
  struct Case {
    int properties;
    uint32_t dictionary;
    bool plausible;
  } cases[] = {
      {0x5D, 1u << 23, true},       {0x5D, 1, true},          {0x5D, 2, true},
      {0x5D, 3, true},              {0x5D, 1u << 31, true},   {0x5D, 3u << 30, true},
      {0x5D, 3u << 12, true},       {0, 1u << 16, true},      {224, 1u << 16, true},
      {225, 1u << 16, false},       {0xFF, 1u << 16, false},  {0x5D, 0, false},
      {0x5D, 5, false},             {0x5D, 7, false},         {0x5D, (1u << 20) + 1, false},
      {0x5D, 0xFFFFFFFF, false},    {0x2D, 0x2D2D2D2D, false},
      // Whole MiB, as some encoders round large dictionaries.
      {0x5D, 5u << 20, true},       {0x5D, 4095u << 20, true}, {0x5D, (5u << 20) + 1, false},
      {0x5D, (5u << 20) + (1u << 19), false},
  };
  for (const Case &c : cases) {
    std::string h = header(static_cast<uint8_t>(c.properties), c.dictionary);
    EXPECT_EQ(lzma::plausible_header(reinterpret_cast<const uint8_t *>(h.data())), c.plausible)
        << hex(h.substr(0, 5));
  }
  // The newer format's signature is no header.
  std::string signature = std::string("\xFF" "LZMA", 5) + std::string(8, '\0');
  EXPECT_FALSE(lzma::plausible_header(reinterpret_cast<const uint8_t *>(signature.data())));
}

TEST(SeveralStreams, EveryPrefixFailsOrHoldsWholeStreams) {
  const Fixtures &f = fixtures();
  for (bool first_sized : {true, false}) {
    SCOPED_TRACE(first_sized ? "sized, then marked" : "marked, then sized");
    const std::string &first = first_sized ? f.a_sized : f.a_marked;
    const std::string &second = first_sized ? f.b_marked : f.b_sized;
    std::string file = first + second;
    for (size_t length = 0; length <= file.size(); ++length) {
      SCOPED_TRACE(length);
      Decoded d = decode_bytes(file.substr(0, length));
      bool whole_first = length >= first.size() && length < first.size() + 13;
      if (length == file.size()) {
        EXPECT_EQ(d.error, "");
        EXPECT_TRUE(d.out == f.a + f.b);
      } else if (whole_first) {
        // Fewer than 13 bytes after the first stream: no header, ignored.
        EXPECT_EQ(d.error, "");
        EXPECT_TRUE(d.out == f.a);
      } else {
        EXPECT_EQ(d.error, length < 13 ? "Read error" : "Decoder error");
        EXPECT_TRUE(starts_with(f.a + f.b, d.out)) << "wrong bytes before the failure";
      }
    }
  }
}

TEST(SeveralStreams, OneBytePerReadLosesNothingBetweenStreams) {
  const Fixtures &f = fixtures();
  std::string garbage = "trailing text, not a header";
  std::string file = f.a_marked + f.empty_sized + f.b_sized + f.empty_marked + f.a_sized;
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{13}, size_t{0}}) {
    SCOPED_TRACE(chunk);
    MemoryInStream *in = new MemoryInStream(file + garbage);
    in->chunk = chunk;
    Decoded d = decode_from(in);
    EXPECT_EQ(d.error, "");
    EXPECT_TRUE(d.out == f.a + f.b + f.a);
    EXPECT_EQ(d.summary.streams, 5u);
    EXPECT_EQ(d.summary.in_bytes, file.size());
    EXPECT_EQ(d.summary.out_bytes, (f.a + f.b + f.a).size());
  }
}

TEST(SeveralStreams, SummaryOfOneStreamAndOfIgnoredBytes) {
  const Fixtures &f = fixtures();
  for (const std::string &tail : {std::string(), std::string(100, '\0'), f.b_sized.substr(0, 12)}) {
    Decoded d = decode_bytes(f.a_sized + tail);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.summary.streams, 1u);
    EXPECT_EQ(d.summary.in_bytes, f.a_sized.size());
    EXPECT_EQ(d.summary.out_bytes, f.a.size());
  }
}

TEST(SeveralStreams, FailingReadAfterAStreamIsAReadError) {
  // Whether the decoder or the look for a next header meets the failure, the
  // input failed: never success, never a decoder error.
  const Fixtures &f = fixtures();
  for (const std::string *file : {&f.a_sized, &f.a_marked}) {
    for (size_t extra : {size_t{0}, size_t{5}, size_t{13}}) {
      std::string bytes = *file + f.b_sized;
      MemoryInStream *in = new MemoryInStream(bytes);
      in->fail_after = file->size() + extra;
      Decoded d = decode_from(in);
      EXPECT_EQ(d.error, "Read error") << extra;
      EXPECT_TRUE(starts_with(f.a + f.b, d.out));
    }
  }
}

// ---------------------------------------------------------------------------
// Through the program

struct Shape {
  const char *name;
  std::string file;
  std::string out;     // the decoded bytes (all of them, or what precedes the failure)
  std::string message; // empty: success
};

std::vector<Shape> shapes() {
  const Fixtures &f = fixtures();
  std::string damaged_second = f.b_sized;
  for (size_t i = 13; i < damaged_second.size(); ++i)
    damaged_second[i] = '\xFF';
  return {
      {"one stream, stored size", f.a_sized, f.a, ""},
      {"one stream, end marker", f.a_marked, f.a, ""},
      {"end marker right at the stored size", with_size(f.a_marked, f.a.size()), f.a, ""},
      {"stored size too small", with_size(f.a_sized, f.a.size() - 100), f.a, "Decoder error"},
      {"stored size too large", with_size(f.a_sized, f.a.size() + 1), f.a, "Decoder error"},
      {"stored size 0 with data following", with_size(f.a_sized, 0), "", "Decoder error"},
      {"end marker before the stored size", with_size(f.a_marked, f.a.size() + 100), f.a,
       "Decoder error"},
      {"last byte missing", f.a_sized.substr(0, f.a_sized.size() - 1), f.a, "Decoder error"},
      {"two streams, stored size then end marker", f.a_sized + f.b_marked, f.a + f.b, ""},
      {"two streams, end marker then stored size", f.a_marked + f.b_sized, f.a + f.b, ""},
      {"three streams, an empty one between", f.a_sized + f.empty_marked + f.b_sized,
       f.a + f.b, ""},
      {"three streams, an empty sized one between", f.b_marked + f.empty_sized + f.a_marked,
       f.b + f.a, ""},
      {"zero padding after the stream", f.a_sized + std::string(4096, '\0'), f.a, ""},
      {"an appended signature", f.a_marked + "-----BEGIN SIGNATURE-----\nxyz\n", f.a, ""},
      {"a 12-byte tail", f.a_sized + f.b_sized.substr(0, 12), f.a, ""},
      {"a plausible second header, corrupt stream", f.a_sized + damaged_second, f.a,
       "Decoder error"},
      {"a second header with a whole-MiB dictionary",
       f.a_sized + with_dictionary(f.b_marked, 5u << 20), f.a + f.b, ""},
      {"a second stream cut short", f.a_sized + f.b_sized.substr(0, f.b_sized.size() - 1),
       f.a + f.b, "Decoder error"},
  };
}

// The ways a file is decoded through the program, and what each leaves.
struct Way {
  const char *name;
  std::vector<std::string> args; // the file is f.lzma, or standard input
  bool named;                    // the file is given by name
  bool writes_file;              // decodes into the file f
};

const Way kWays[] = {
    {"named file", {"-d", "f.lzma"}, true, true},
    {"standard input", {"-d"}, false, false},
    {"test run", {"-t", "f.lzma"}, true, false},
    {"named file to standard output", {"-dc", "f.lzma"}, true, false},
};

TEST(StreamShapes, EveryWayOfDecoding) {
  for (const Way &way : kWays) {
    for (const Shape &s : shapes()) {
      SCOPED_TRACE(std::string(way.name) + ": " + s.name);
      bool ok = s.message.empty();
      ScratchDir dir;
      RunOptions options = in_dir(dir);
      if (way.named)
        write_file(dir / "f.lzma", s.file);
      else
        options.stdin_data = s.file;
      RunResult r = run_program(way.args, options);
      EXPECT_EQ(r.status, ok ? 0 : 1);
      EXPECT_EQ(r.err, ok ? "" : "vizi: " + s.message + "\n");
      // A named output is whole or gone, and the input goes only with success.
      std::set<std::string> left;
      if (way.named)
        left.insert(way.writes_file && ok ? "f" : "f.lzma");
      EXPECT_EQ(listing(dir.path()), left);
      if (way.writes_file && ok) {
        EXPECT_TRUE(read_file(dir / "f") == s.out) << "output differs";
      }
      if (way.writes_file || way.args[0] == "-t") {
        EXPECT_EQ(r.out, "");
      } else if (ok) {
        EXPECT_TRUE(r.out == s.out) << "output differs";
      } else {
        EXPECT_TRUE(starts_with(s.out, r.out)) << "wrong bytes before the failure";
      }
      if (way.named && !(way.writes_file && ok)) {
        EXPECT_TRUE(read_file(dir / "f.lzma") == s.file) << "input changed";
      }
    }
  }
}

// `vizi -c a b > ab.lzma` makes one file of two streams, which decodes whole.
TEST(SeveralStreams, CompressedTogetherDecodeTogether) {
  ScratchDir dir;
  const Fixtures &f = fixtures();
  write_file(dir / "a", f.a);
  write_file(dir / "b", f.b);
  RunOptions options = in_dir(dir);
  options.stdout_file = dir / "ab.lzma";
  RunResult r = run_program({"-c", "a", "b"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  uint64_t packed = read_file(dir / "ab.lzma").size();
  ASSERT_EQ(packed, compress_named(f.a).size() + compress_named(f.b).size());
  r = run_program({"-d", "-v", "ab.lzma"}, in_dir(dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(dir / "ab") == f.a + f.b);
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"a", "ab", "b"}));
  // The ratio is that of the whole file against all that it held.
  EXPECT_EQ(r.err, lzma::pretty_print_status("ab.lzma", "ab",
                                             lzma::ratio_text(packed, f.a.size() + f.b.size())) +
                       "\n");
}

} // namespace
