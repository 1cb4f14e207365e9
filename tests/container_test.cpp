// The .lzma container: presets, the eight encoder settings and their overrides,
// the 13-byte header, and every failure of encode and decode with its message.
// Most cases run in process over memory streams; a few run the program as a
// filter, where the message as the user sees it matters.
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/settings.h"
#include "support/address_limit.h"
#include "support/lzma_files.h"
#include "support/memory_streams.h"
#include "support/program.h"
#include "support/test_encoder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cwchar>
#include <string>
#include <vector>

using NCompress::NLZMA::CDecoder;
using NCompress::NLZMA::CEncoder;
using namespace testing_support;

namespace {

// The tests compare this text in full with the exception's message, and the filter test also with
// what the program prints after its "vizi: " prefix. A change of wording in the decoder has to be
// made here too.
const char kNewFormat[] = "New .lzma format detected. Newer vizi needed to decode.";

// The settings are one object shared by the whole process, and many tests write overrides into it
// and leave them there. Resetting on both sides means that a test starts from the defaults and
// leaves nothing behind, even when an ASSERT returns from it early.
class Container : public ::testing::Test {
protected:
  void SetUp() override { lzma::reset_settings(); }
  void TearDown() override { lzma::reset_settings(); }
};

// What encode or decode left: the message of the exception (empty when none was
// thrown) and what the output stream received.
struct Outcome {
  std::string error;
  std::string out;
  // Counts calls, not bytes, so a test can require that a failure came before the output was
  // touched at all. An empty out alone would not show that.
  size_t write_calls = 0;
};

// Callers pass streams fresh from new and do not release them: the two smart pointers below take
// the references and drop them on return. A caller that wants to look at a stream afterwards must
// hold a reference of its own. An exception of another type than lzma::Exception passes through
// and fails the test.
Outcome run_encode(MemoryInStream *in, MemoryOutStream *out, const lzma::lzma_option &preset,
                   uint64_t size) {
  CMyComPtr<MemoryInStream> hold_in(in);
  CMyComPtr<MemoryOutStream> hold_out(out);
  Outcome o;
  CEncoder encoder;
  try {
    lzma::encode(&encoder, in, out, preset, size);
  } catch (const lzma::Exception &e) {
    o.error = e.what();
  }
  // Read after the catch, so that whatever was written before a failure is kept for the tests that
  // check partial output. The copy has to be made while hold_out still keeps the stream alive.
  o.out = out->data();
  o.write_calls = out->write_calls();
  return o;
}

// The decoding twin of run_encode, with the same ownership of the streams. The decoder is new for
// each call, so no state passes from one case to the next.
Outcome run_decode(MemoryInStream *in, MemoryOutStream *out) {
  CMyComPtr<MemoryInStream> hold_in(in);
  CMyComPtr<MemoryOutStream> hold_out(out);
  Outcome o;
  CDecoder decoder;
  try {
    lzma::decode(&decoder, in, out);
  } catch (const lzma::Exception &e) {
    o.error = e.what();
  }
  o.out = out->data();
  o.write_calls = out->write_calls();
  return o;
}

Outcome decode_bytes(const std::string &file) {
  return run_decode(new MemoryInStream(file), new MemoryOutStream);
}

// Compresses as a named file of that size would be, or as standard input.
std::string compress(const std::string &data, int level = 7, bool as_stdin = false) {
  // The flag and the size argument have to agree: standard input goes with kUnknownSize, a named
  // file with its real size. The old flag is put back because some tests set it themselves before
  // they call other helpers.
  bool saved = lzma::settings.stdinput;
  lzma::settings.stdinput = as_stdin;
  Outcome o = run_encode(new MemoryInStream(data), new MemoryOutStream,
                         lzma::option_mapping[level], as_stdin ? lzma::kUnknownSize : data.size());
  lzma::settings.stdinput = saved;
  // Records a failure but does not stop the test, so the caller may go on with a partial file.
  // Tests that cut pieces out of the result therefore check its length first where a short one
  // would make substr throw.
  EXPECT_EQ(o.error, "");
  return o.out;
}

// Gives the five properties bytes as spaced upper-case hex, such as "5D 00 00 80 00". The result
// depends on the global overrides as well as on the preset, which is what the override tests rely
// on.
std::string properties_for(const lzma::lzma_option &preset) {
  CEncoder encoder;
  lzma::set_encoder_properties(&encoder, preset);
  CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
  EXPECT_EQ(encoder.WriteCoderProperties(out), S_OK);
  return hex(out->data());
}

// An empty string means that the encoder took the settings. Nothing is encoded here, so a refusal
// seen through this helper comes from the properties alone.
std::string set_properties_error(const lzma::lzma_option &preset) {
  CEncoder encoder;
  try {
    lzma::set_encoder_properties(&encoder, preset);
  } catch (const lzma::Exception &e) {
    return e.what();
  }
  return "";
}

// An empty prefix matches whatever it is compared with, so where a test needs proof that something
// was decoded it adds a check of the size. The length test comes first because a longer string
// cannot be a prefix.
bool is_prefix(const std::string &prefix, const std::string &of) {
  return prefix.size() <= of.size() && of.compare(0, prefix.size(), prefix) == 0;
}

// Takes ints so that values above 0x7F can be listed without a narrowing error, and builds the
// string byte by byte so that a zero does not end it as it would in a C string.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s += static_cast<char>(v);
  return s;
}

// Structured binary data: records of counters and small numbers, with noise.
std::string binary_data(size_t size) {
  // A record is 13 bytes: three 4-byte numbers and one byte of noise, and the last record is cut
  // to fit. For 80000 bytes there are 10016 noise bytes and 6154 records, so the noise does not
  // repeat. The added 16 keeps the modulus above zero for small sizes.
  std::string data;
  std::string noise = random_bytes(size / 8 + 16, 21);
  for (uint32_t i = 0; data.size() < size; ++i) {
    uint32_t values[3] = {i, i * i, 0x01000000u + (i % 17)};
    data.append(reinterpret_cast<const char *>(values), sizeof values);
    data += noise[i % noise.size()];
  }
  data.resize(size);
  return data;
}

// Indexed by level. The first byte is (pb * 5 + lp) * 9 + lc, so lc 3, lp 0, pb 2 give 93, or 5D;
// the other four are the dictionary size, low byte first, so the 2^23 of level 7 reads 00 00 80
// 00. Entry 0 is null and must not be compared with a string; the loops start at 1.
const char *const kLevelHeader[10] = {
    nullptr,          "5D 00 00 01 00", "5D 00 00 10 00", "5D 00 00 08 00", "5D 00 00 10 00",
    "5D 00 00 20 00", "5D 00 00 40 00", "5D 00 00 80 00", "5D 00 00 00 01", "5D 00 00 00 02",
};

// ---------------------------------------------------------------------------
// Presets and settings

TEST_F(Container, OptionMappingHoldsTheNinePresets) {
  // Dictionary sizes are kept as powers of two. They do not rise steadily with the level: level 2
  // has 2^20 but level 3 has 2^19, which shows as 00 00 08 00 in its header.
  struct Row {
    int algorithm, dictionary_log2, fast_bytes;
    const wchar_t *match_finder;
  } rows[10] = {{0, 0, 0, nullptr},       {0, 16, 64, L"hc3"},  {0, 20, 64, L"hc4"},
                {1, 19, 64, L"bt4"},      {2, 20, 64, L"bt4"},  {2, 21, 128, L"bt4"},
                {2, 22, 128, L"bt4"},     {2, 23, 128, L"bt4"}, {2, 24, 255, L"bt4"},
                {2, 25, 255, L"bt4"}};
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const lzma::lzma_option &p = lzma::option_mapping[level];
    EXPECT_EQ(p.algorithm, rows[level].algorithm);
    // Level 0 is an empty preset whose size is 0. Shifting by its row's 0 would give 1, so it has
    // to be treated apart.
    EXPECT_EQ(p.dictionary_size, level == 0 ? 0u : 1u << rows[level].dictionary_log2);
    EXPECT_EQ(p.fast_bytes, rows[level].fast_bytes);
    int context = level == 0 ? 0 : 3, position = 0, state = level == 0 ? 0 : 2;
    EXPECT_EQ(p.literal_context_bits, context);
    EXPECT_EQ(p.literal_pos_bits, position);
    EXPECT_EQ(p.pos_state_bits, state);
    if (rows[level].match_finder == nullptr) {
      EXPECT_EQ(p.match_finder, nullptr);
    } else {
      // Must be an ASSERT: wcscmp may not be given a null pointer, and an EXPECT would carry on to
      // that call.
      ASSERT_NE(p.match_finder, nullptr);
      EXPECT_EQ(std::wcscmp(p.match_finder, rows[level].match_finder), 0);
    }
  }
}

TEST_F(Container, HeaderBytesOfEachLevel) {
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    // The bytes are checked on two paths, straight from the encoder's properties here and from a
    // finished file below. The second path would also catch a header that encode puts together
    // differently.
    EXPECT_EQ(properties_for(lzma::option_mapping[level]), kLevelHeader[level]);
    for (bool as_stdin : {false, true}) {
      std::string file = compress("abc", level, as_stdin);
      // Guards the substr calls below, which throw when the start position lies past the end of
      // the string.
      ASSERT_GE(file.size(), 13u);
      EXPECT_EQ(hex(file.substr(0, 5)), kLevelHeader[level]);
      EXPECT_EQ(hex(file.substr(5, 8)), as_stdin ? "FF FF FF FF FF FF FF FF"
                                                 : "03 00 00 00 00 00 00 00");
    }
  }
}

TEST_F(Container, ThePresetPassedInIsUsedNotTheLevelSetting) {
  // Level 1 in the settings against preset 9 in the argument: a header with a 2^16 dictionary
  // would mean that the setting was used in place of the argument.
  lzma::settings.compression_mode = 1;
  EXPECT_EQ(properties_for(lzma::option_mapping[9]), "5D 00 00 00 02");
  // Low end of the properties byte: lc, lp and pb of 0 give 00, and 2^12 is stored as 00 10 00 00.
  // The next preset takes the high end, (4 * 5 + 4) * 9 + 8 = 224, or E0, with 2^13 stored as 00
  // 20 00 00.
  lzma::lzma_option own = {0, 1u << 12, 5, L"HC4", 0, 0, 0, 0};
  EXPECT_EQ(properties_for(own), "00 00 10 00 00");
  own = {1, 1u << 13, 273, L"bt2", 8, 4, 4, 0};
  EXPECT_EQ(properties_for(own), "E0 00 20 00 00");
}

TEST_F(Container, DictionaryOverride) {
  for (int level : {1, 7, 9}) {
    for (int d = 0; d <= 28; ++d) {
      SCOPED_TRACE(std::to_string(level) + " -D " + std::to_string(d));
      // A dictionary size of 0 stands for "not set", so even -D 0 has to arrive as a positive
      // number, 2^0 = 1, to count as an override.
      lzma::settings.advanced_options.dictionary_size = uint32_t{1} << d;
      // Sizes below 4096 are raised to it: d = 0 and d = 11 both give 00 10 00 00, the same as d =
      // 12. From there on the size is stored as asked, for example 00 00 01 00 for d = 16.
      uint32_t stored = d < 12 ? 4096u : 1u << d;
      EXPECT_EQ(properties_for(lzma::option_mapping[level]),
                "5D " + hex(size_field(stored).substr(0, 4)));
    }
  }
  // Two fixed values that do not lean on size_field: the override can make the large preset
  // smaller and the small preset larger.
  lzma::settings.advanced_options.dictionary_size = 1u << 16;
  EXPECT_EQ(properties_for(lzma::option_mapping[9]), "5D 00 00 01 00");
  lzma::settings.advanced_options.dictionary_size = 1u << 28;
  EXPECT_EQ(properties_for(lzma::option_mapping[1]), "5D 00 00 00 10");
}

TEST_F(Container, SmallDictionariesRoundTrip) {
  // The 20500 bytes are more than twice the largest dictionary tried here, 8192, so both coders
  // have to go round their windows and a match may not reach back too far.
  std::string data = sample_text(20000) + random_bytes(500, 1);
  for (int d : {0, 1, 11, 12, 13}) {
    SCOPED_TRACE(d);
    lzma::settings.advanced_options.dictionary_size = uint32_t{1} << d;
    for (bool as_stdin : {false, true}) {
      std::string file = compress(data, 7, as_stdin);
      EXPECT_EQ(hex(file.substr(0, 5)), d < 12 ? "5D 00 10 00 00"
                                               : "5D " + hex(size_field(1u << d).substr(0, 4)));
      Outcome o = decode_bytes(file);
      EXPECT_EQ(o.error, "");
      // Compared inside EXPECT_TRUE so that a failure does not print two large binary strings; the
      // error text just above is what tells the reason.
      EXPECT_TRUE(o.out == data);
    }
  }
}

TEST_F(Container, FastBytesOverride) {
  for (int f = 0; f <= 1; ++f) {
    SCOPED_TRACE(f);
    lzma::settings.advanced_options.fast_bytes = static_cast<int16_t>(f);
    EXPECT_EQ(set_properties_error(lzma::option_mapping[7]), "SetCoderProperties() error");
    MemoryOutStream *out = new MemoryOutStream;
    Outcome o = run_encode(new MemoryInStream("data"), out, lzma::option_mapping[7], 4);
    EXPECT_EQ(o.error, "SetCoderProperties() error");
    // The properties are set before the header is written, so refused settings leave the output
    // without a single write.
    EXPECT_EQ(o.write_calls, 0u);
    EXPECT_EQ(o.out, "");
  }
  std::string data = sample_text(50000);
  for (int f : {2, 5, 6, 200, 273}) {
    SCOPED_TRACE(f);
    lzma::settings.advanced_options.fast_bytes = static_cast<int16_t>(f);
    for (int level : {1, 3, 9}) {
      std::string file = compress(data, level);
      // -F leaves the properties bytes as the preset has them.
      EXPECT_EQ(hex(file.substr(0, 5)), kLevelHeader[level]);
      Outcome o = decode_bytes(file);
      EXPECT_EQ(o.error, "");
      EXPECT_TRUE(o.out == data);
    }
  }
}

TEST_F(Container, AlgorithmOverrideReachesTheEncoderButNotTheHeader) {
  std::string data = sample_text(100000);
  std::string by_mode[3];
  for (int a = 0; a <= 2; ++a) {
    lzma::settings.advanced_options.algorithm = static_cast<int16_t>(a);
    // The mode is not stored in the file: the header stays that of level 9 for the three modes,
    // and the decoder reads their streams without being told which was used.
    by_mode[a] = compress(data, 9);
    EXPECT_EQ(hex(by_mode[a].substr(0, 5)), kLevelHeader[9]);
    Outcome o = decode_bytes(by_mode[a]);
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.out == data);
  }
  // The fast mode gives another stream than the preset's maximum mode.
  EXPECT_NE(by_mode[0], by_mode[2]);
  // Level 9 itself has algorithm 2, so with the override removed the file must be byte for byte
  // the one that an explicit 2 gave.
  lzma::settings.advanced_options.algorithm = -1;
  EXPECT_TRUE(compress(data, 9) == by_mode[2]);
}

TEST_F(Container, EveryNumericFieldFollowsTheOverrideRule) {
  const lzma::lzma_option &level7 = lzma::option_mapping[7];
  // Worked on the first byte, 5D for lc 3, lp 0, pb 2. With lc 0 it is (2 * 5 + 0) * 9 + 0 = 90,
  // or 5A; with lp 1 it is (2 * 5 + 1) * 9 + 3 = 102, or 66; with pb 0 only the 3 of lc is left.
  lzma::settings.advanced_options.literal_context_bits = 0;
  EXPECT_EQ(properties_for(level7), "5A 00 00 80 00");
  // Without this reset the overrides would add up: lc 0 together with lp 1 would give 99, or 63,
  // and not the expected 66.
  lzma::reset_settings();
  lzma::settings.advanced_options.literal_pos_bits = 1;
  EXPECT_EQ(properties_for(level7), "66 00 00 80 00");
  lzma::reset_settings();
  lzma::settings.advanced_options.pos_state_bits = 0;
  EXPECT_EQ(properties_for(level7), "03 00 00 80 00");
  // Any negative number means "not set", not only -1.
  lzma::reset_settings();
  lzma::settings.advanced_options.pos_state_bits = -7;
  lzma::settings.advanced_options.dictionary_size = 0;
  lzma::settings.advanced_options.fast_bytes = -100;
  EXPECT_EQ(properties_for(level7), "5D 00 00 80 00");
  // Out of the encoder's range: refused as a whole.
  lzma::settings.advanced_options.literal_pos_bits = 5;
  EXPECT_EQ(set_properties_error(level7), "SetCoderProperties() error");
}

TEST_F(Container, MatchFinderOverrideReplacesThePresets) {
  // The preset's own finder is valid, so the error shows that an unknown override is not quietly
  // dropped in favour of the preset.
  lzma::settings.advanced_options.match_finder = L"no such finder";
  EXPECT_EQ(set_properties_error(lzma::option_mapping[1]), "SetCoderProperties() error");
  lzma::settings.advanced_options.match_finder = L"bt2";
  EXPECT_EQ(properties_for(lzma::option_mapping[1]), kLevelHeader[1]);
  // The override has to be cleared first, or the valid "bt2" would hide the bad name in the preset
  // that is tested next.
  lzma::settings.advanced_options.match_finder = nullptr;
  lzma::lzma_option broken = lzma::option_mapping[7];
  broken.match_finder = L"bt9";
  EXPECT_EQ(set_properties_error(broken), "SetCoderProperties() error");
}

TEST_F(Container, EndMarkerExactlyForStandardInput) {
  // No marker: the empty stream is five zero bytes; with it, more.
  EXPECT_EQ(compress("", 7, false).size(), 18u);
  EXPECT_GT(compress("", 7, true).size(), 18u);
  std::string data = sample_text(10000);
  std::string named = compress(data, 7, false);
  std::string piped = compress(data, 7, true);
  EXPECT_GT(piped.size(), named.size());
  // The marked stream also decodes when its end marker comes right at the
  // stored size.
  Outcome o = decode_bytes(with_size(piped, data.size()));
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.out == data);
  // All ones in the size field tell the decoder to go on until an end marker, and this stream has
  // none. The data comes out whole, yet the missing end is still an error.
  o = decode_bytes(with_size(named, lzma::kUnknownSize));
  EXPECT_EQ(o.error, "Decoder error");
  EXPECT_TRUE(o.out == data);
}

// ---------------------------------------------------------------------------
// The header as encode writes it

TEST_F(Container, EmptyNamedInputIsEighteenBytes) {
  std::string file = compress("", 7, false);
  // Five properties bytes, eight zeros for the size, then the five zeros with which an empty
  // stream is flushed.
  EXPECT_EQ(hex(file), "5D 00 00 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  Outcome o = decode_bytes(file);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "");
}

TEST_F(Container, EmptyStandardInput) {
  std::string file = compress("", 7, true);
  EXPECT_EQ(hex(file.substr(0, 13)), "5D 00 00 80 00 FF FF FF FF FF FF FF FF");
  EXPECT_GT(file.size(), 18u);
  Outcome o = decode_bytes(file);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.write_calls, 0u);
}

TEST_F(Container, SizeFieldIsLittleEndian) {
  std::string data = sample_text(300);
  // 300 is 0x012C, hence 2C first and then 01.
  EXPECT_EQ(hex(compress(data).substr(5, 8)), "2C 01 00 00 00 00 00 00");
  // A size the input does not have is still written as given.
  Outcome o = run_encode(new MemoryInStream(data), new MemoryOutStream,
                         lzma::option_mapping[7], 0x0102030405060708ull);
  // The header goes out before the input has been read to its end, so a wrong size is already in
  // the output when the mismatch is found. The caller gets the error and an unusable file.
  EXPECT_EQ(o.error, "Input file size changed while encoding");
  EXPECT_EQ(hex(o.out.substr(5, 8)), "08 07 06 05 04 03 02 01");
}

TEST_F(Container, ShortWritesInTheHeaderAndStreamAreRepeated) {
  std::string data = sample_text(40000);
  std::string reference = compress(data);
  // With 1, 2 and 3 the five properties bytes and the eight size bytes are both split over several
  // writes; 4096 leaves the header whole and limits the stream's blocks. The output must not
  // depend on how the writes were cut.
  for (size_t k : {1, 2, 3, 4096}) {
    MemoryOutStream *out = new MemoryOutStream;
    out->max_write = k;
    Outcome o = run_encode(new MemoryInStream(data), out, lzma::option_mapping[7], data.size());
    EXPECT_EQ(o.error, "") << k;
    EXPECT_TRUE(o.out == reference) << k;
  }
}

// ---------------------------------------------------------------------------
// encode failures

TEST_F(Container, FailingWriteInsideTheHeader) {
  std::string data = sample_text(5000);
  std::string reference = compress(data);
  // Covers a failure at each of the 13 header positions: n below 5 stops in the properties, n from
  // 5 to 12 in the size field. Exactly the first n bytes of the good file must be there and
  // nothing after them.
  for (size_t n = 0; n < 13; ++n) {
    SCOPED_TRACE(n);
    MemoryOutStream *out = new MemoryOutStream;
    out->fail_after = n;
    out->fail_code = E_FAIL;
    Outcome o = run_encode(new MemoryInStream(data), out, lzma::option_mapping[7], data.size());
    EXPECT_EQ(o.error, "Write error while encoding");
    EXPECT_EQ(hex(o.out), hex(reference.substr(0, n)));
  }
  // The properties bytes written in pieces, then nothing at all.
  MemoryOutStream *out = new MemoryOutStream;
  out->stall_after = 2;
  Outcome o = run_encode(new MemoryInStream(data), out, lzma::option_mapping[7], data.size());
  EXPECT_EQ(o.error, "Write error while encoding");
}

TEST_F(Container, FailingWriteInsideTheStream) {
  std::string data = sample_text(100000) + random_bytes(100000, 4);
  std::string reference = compress(data);
  // 13 fails on the first byte of the stream, and size() - 1 loses just the last one, which shows
  // that the final flush is checked too. The random half of the data keeps the stream long, so
  // that the middle position falls well inside it.
  for (size_t n : {size_t{13}, size_t{14}, size_t{20}, reference.size() / 2, reference.size() - 1}) {
    // The user's message must be the same whichever code the stream returned.
    for (HRESULT code : {E_FAIL, kStreamFailure}) {
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(code));
      MemoryOutStream *out = new MemoryOutStream;
      out->fail_after = n;
      out->fail_code = code;
      Outcome o = run_encode(new MemoryInStream(data), out, lzma::option_mapping[7], data.size());
      EXPECT_EQ(o.error, "Write error while encoding");
      EXPECT_TRUE(o.out == reference.substr(0, n));
    }
  }
  // A write that stores nothing is a failure too, not a loop.
  MemoryOutStream *out = new MemoryOutStream;
  out->stall_after = 20;
  Outcome o = run_encode(new MemoryInStream(data), out, lzma::option_mapping[7], data.size());
  EXPECT_EQ(o.error, "Write error while encoding");
}

TEST_F(Container, FailingReadWhileEncoding) {
  std::string data = sample_text(100000);
  for (bool as_stdin : {false, true}) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{60000}}) {
      SCOPED_TRACE(std::to_string(as_stdin) + " " + std::to_string(n));
      // Set by hand because run_encode, unlike compress, does not touch the flag, and it has to
      // match the size that is passed below.
      lzma::settings.stdinput = as_stdin;
      MemoryInStream *in = new MemoryInStream(data);
      in->fail_after = n;
      in->fail_code = E_FAIL;
      // Small reads make the failure at 60000 arrive after many that succeeded, and not inside one
      // large first read.
      in->chunk = 4096;
      Outcome o = run_encode(in, new MemoryOutStream, lzma::option_mapping[7],
                             as_stdin ? lzma::kUnknownSize : data.size());
      // After a failed read fewer bytes than the stored size were counted as well. The read error
      // has to win over the message about a changed size.
      EXPECT_EQ(o.error, "Read error");
      ASSERT_GE(o.out.size(), 13u);
      EXPECT_EQ(hex(o.out.substr(0, 5)), kLevelHeader[7]);
    }
  }
}

TEST_F(Container, InputSizeChangedWhileEncoding) {
  std::string data = sample_text(20000);
  // The input is shorter than said: the file cannot be decoded completely.
  Outcome shrunk = run_encode(new MemoryInStream(data), new MemoryOutStream,
                              lzma::option_mapping[7], data.size() + 1);
  // The header says 20001 but the stream holds 20000 bytes and no marker, so a decoder that trusts
  // the header runs out of input before it is done.
  EXPECT_EQ(shrunk.error, "Input file size changed while encoding");
  Outcome o = decode_bytes(shrunk.out);
  EXPECT_EQ(o.error, "Decoder error");
  // The input is longer than said: the stream goes on past its stored size.
  Outcome grown = run_encode(new MemoryInStream(data), new MemoryOutStream,
                             lzma::option_mapping[7], data.size() - 1);
  EXPECT_EQ(grown.error, "Input file size changed while encoding");
  o = decode_bytes(grown.out);
  EXPECT_EQ(o.error, "Decoder error");
  // The stored 19999 is a hard limit for the output even though the stream could give one byte
  // more.
  EXPECT_TRUE(is_prefix(o.out, data.substr(0, data.size() - 1)));
  // Far off in either direction, and for an empty input.
  for (uint64_t said : {uint64_t{0}, uint64_t{data.size() * 2}, uint64_t{1} << 40}) {
    Outcome r = run_encode(new MemoryInStream(data), new MemoryOutStream,
                           lzma::option_mapping[7], said);
    EXPECT_EQ(r.error, "Input file size changed while encoding") << said;
  }
  Outcome r = run_encode(new MemoryInStream(""), new MemoryOutStream, lzma::option_mapping[7], 1);
  EXPECT_EQ(r.error, "Input file size changed while encoding");
  // A size read in many small pieces still counts right.
  MemoryInStream *pieces = new MemoryInStream(data);
  // 20000 bytes in threes take 6666 full reads and one of two bytes, so a count of calls or of
  // requested bytes would come out wrong.
  pieces->chunk = 3;
  r = run_encode(pieces, new MemoryOutStream, lzma::option_mapping[7], data.size());
  EXPECT_EQ(r.error, "");
  // Standard input has no size to compare with.
  lzma::settings.stdinput = true;
  r = run_encode(new MemoryInStream(data), new MemoryOutStream, lzma::option_mapping[7],
                 lzma::kUnknownSize);
  EXPECT_EQ(r.error, "");
}

// ---------------------------------------------------------------------------
// decode failures and edge cases

TEST_F(Container, InputsOfZeroToFourBytes) {
  for (size_t n = 0; n <= 4; ++n) {
    // The first source is valid, the second is the new format's magic and the third has a bad
    // properties byte. Below five bytes none of them can be told apart, so they share one message.
    // The lengths are given because the strings may contain zeros.
    for (const std::string &source : {std::string("\x5D\x00\x00\x80\x00", 5),
                                      std::string("\xFF" "LZMA", 5), std::string(5, '\xE1')}) {
      Outcome o = decode_bytes(source.substr(0, n));
      EXPECT_EQ(o.error, "Read error") << n;
      EXPECT_EQ(o.write_calls, 0u);
    }
  }
}

TEST_F(Container, InputsOfFiveToTwelveBytes) {
  const std::string valid = bytes({0x5D, 0x00, 0x00, 0x80, 0x00});
  const std::string magic = bytes({0xFF, 'L', 'Z', 'M', 'A'});
  const std::string size_bytes = bytes({1, 2, 3, 4, 5, 6, 7});
  // At most seven of the eight size bytes are present, so no case has a whole header. The table
  // shows the order of the checks: the magic first, then the properties byte, whose highest valid
  // value is 224 (E0), and last the missing size.
  for (size_t extra = 0; extra <= 7; ++extra) {
    SCOPED_TRACE(extra);
    std::string tail = size_bytes.substr(0, extra);
    struct Case {
      std::string head;
      const char *message;
    } cases[] = {
        {valid, "Read error"},
        {bytes({0x00, 0x00, 0x00, 0x00, 0x00}), "Read error"},
        {bytes({0xD8, 0xFF, 0xFF, 0x00, 0x00}), "Read error"},
        {magic, kNewFormat},
        {bytes({0xE1, 0x00, 0x00, 0x80, 0x00}), "SetDecoderProperties() error"},
        {bytes({0xFF, 0x00, 0x00, 0x80, 0x00}), "SetDecoderProperties() error"},
        {bytes({0xFF, 'L', 'Z', 'M', 'B'}), "SetDecoderProperties() error"},
        {bytes({0xFE, 'L', 'Z', 'M', 'A'}), "SetDecoderProperties() error"},
        // lc + lp above 4 is decoded too: what is missing is the size field.
        {bytes({0xE0, 0x00, 0x00, 0x80, 0x00}), "Read error"},
        {bytes({0x05, 0x00, 0x00, 0x80, 0x00}), "Read error"},
    };
    for (const Case &c : cases) {
      Outcome o = decode_bytes(c.head + tail);
      EXPECT_EQ(o.error, c.message) << hex(c.head);
      // No output may be written before the complete header has been read and accepted.
      EXPECT_EQ(o.write_calls, 0u);
    }
  }
}

TEST_F(Container, NewFormatMagicLooksAtFiveBytesOnly) {
  std::string real = compress(sample_text(1000));
  // Nothing, the rest of a real file and a run of zeros follow the magic in turn. A valid
  // remainder must not talk the decoder into trying.
  for (const std::string &rest : {std::string(), real.substr(5), std::string(100, '\0')}) {
    Outcome o = decode_bytes(bytes({0xFF, 'L', 'Z', 'M', 'A'}) + rest);
    EXPECT_EQ(o.error, kNewFormat);
    EXPECT_EQ(o.out, "");
  }
}

// A Read that fails while the decoder reads ahead past the end of a stream
// does not count when the stream needed none of what it missed; the failure
// is over then, and a later stream that stops short is a decoder error.
TEST_F(Container, DamageAfterAFailedReadThatDidNotCount) {
  const std::string first = compress(sample_text(3000));
  const std::string second = compress(sample_text(2000));
  const std::string cut = second.substr(0, second.size() - 20);
  MemoryInStream *in = new MemoryInStream(first + cut);
  // run_decode drops its references when it returns, so without this one the failed_reads call
  // below would use a deleted stream.
  CMyComPtr<MemoryInStream> hold(in);
  // One byte at a time puts the failure exactly at the border between the two files. As it fails
  // once, the bytes of the second file can still be read afterwards.
  in->chunk = 1;
  in->fail_after = first.size();
  in->fail_once = true;
  Outcome o = run_decode(in, new MemoryOutStream);
  // Proves that the failure really took place; if the decoder had not read that far, the checks
  // below would show nothing about it.
  EXPECT_EQ(in->failed_reads(), 1u);
  EXPECT_EQ(o.error, "Decoder error");
  EXPECT_EQ(o.out.substr(0, 3000), sample_text(3000));
}

TEST_F(Container, FailingOrShortReadsOfTheHeader) {
  std::string data = sample_text(2000);
  std::string file = compress(data);
  for (size_t n = 0; n < 13; ++n) {
    MemoryInStream *in = new MemoryInStream(file);
    in->fail_after = n;
    Outcome o = run_decode(in, new MemoryOutStream);
    EXPECT_EQ(o.error, "Read error") << n;
    EXPECT_EQ(o.write_calls, 0u);
  }
  // A header that arrives in pieces is gathered.
  for (size_t chunk : {1, 2, 3, 4, 5, 6, 13}) {
    // The chunk sizes end a read inside the properties, exactly after them (5), one byte into the
    // size field (6) and at the end of the header (13).
    MemoryInStream *in = new MemoryInStream(file);
    in->chunk = chunk;
    Outcome o = run_decode(in, new MemoryOutStream);
    EXPECT_EQ(o.error, "") << chunk;
    EXPECT_TRUE(o.out == data) << chunk;
  }
}

TEST_F(Container, SizeZeroNeedsAnEmptyStream) {
  std::string empty_stream(5, '\0'); // what the encoder writes for no data
  // The three heads differ in properties and dictionary size, down to a dictionary of 0, so the
  // rule for an empty stream does not hang on one set of settings.
  for (const std::string &head : {bytes({0x5D, 0x00, 0x00, 0x80, 0x00}),
                                  bytes({0x00, 0x00, 0x00, 0x00, 0x00}),
                                  bytes({0xD8, 0xFF, 0xFF, 0xFF, 0x00})}) {
    SCOPED_TRACE(hex(head));
    std::string file = head + std::string(8, '\0');
    Outcome o = decode_bytes(file + empty_stream);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.write_calls, 0u);
    // No stream at all, or one that is not empty.
    for (const std::string &after : {std::string(), empty_stream.substr(0, 4),
                                     std::string(50, '\xFF'), compress("x").substr(13)}) {
      // In turn: no stream, one of the five bytes missing, a first byte that is not zero, and a
      // real stream that still holds an "x". The stored size of 0 does not excuse the decoder from
      // checking what follows.
      o = decode_bytes(file + after);
      EXPECT_EQ(o.error, "Decoder error") << hex(after);
      EXPECT_EQ(o.write_calls, 0u);
    }
  }
  // A real stream whose size was damaged to 0.
  Outcome o = decode_bytes(with_size(compress(sample_text(3000)), 0));
  EXPECT_EQ(o.error, "Decoder error");
  EXPECT_EQ(o.out, "");
}

TEST_F(Container, TruncatedFileWritesItsDecodablePrefix) {
  std::string data = sample_text(200000) + random_bytes(30000, 8);
  for (bool as_stdin : {false, true}) {
    SCOPED_TRACE(as_stdin);
    std::string file = compress(data, 7, as_stdin);
    // Keeps the 13 header bytes and half of the stream, so the failure comes in the middle of the
    // data and not in the header.
    std::string cut = file.substr(0, 13 + (file.size() - 13) / 2);
    Outcome o = decode_bytes(cut);
    EXPECT_EQ(o.error, "Decoder error");
    EXPECT_TRUE(is_prefix(o.out, data));
    // At least 57500 of the 230000 bytes must have reached the output, so a decoder that throws
    // away its window on an error would fail here.
    EXPECT_GT(o.out.size(), data.size() / 4);
    // The last byte or two missing: the stream must end exactly.
    for (size_t missing : {1, 2}) {
      o = decode_bytes(file.substr(0, file.size() - missing));
      EXPECT_EQ(o.error, "Decoder error") << missing;
      EXPECT_TRUE(is_prefix(o.out, data));
    }
    // Only the header.
    o = decode_bytes(file.substr(0, 13));
    EXPECT_EQ(o.error, "Decoder error");
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(Container, StreamMustEndAtItsStoredSize) {
  std::string data = sample_text(50000);
  std::string named = compress(data);
  std::string piped = compress(data, 7, true);
  // The same 50000 bytes are stored once without and once with an end marker, and only the size
  // field is changed. Sizes of 50001 and 150000 ask for more than there is; 1234 and 49999 stop
  // before the stream does. A marker helps just when it comes exactly at the stored size.
  struct Case {
    const char *what;
    std::string file;
    const char *error;
  } cases[] = {
      {"exact, no marker", named, ""},
      {"exact, marker right there", with_size(piped, data.size()), ""},
      {"larger than the stream holds", with_size(named, data.size() + 1), "Decoder error"},
      {"smaller: the stream goes on", with_size(named, 1234), "Decoder error"},
      {"one byte smaller", with_size(named, data.size() - 1), "Decoder error"},
      {"marker before the size", with_size(piped, data.size() * 3), "Decoder error"},
      {"marked stream, smaller size", with_size(piped, data.size() - 1), "Decoder error"},
      {"all ones without a marker", with_size(named, lzma::kUnknownSize), "Decoder error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = decode_bytes(c.file);
    EXPECT_EQ(o.error, c.error);
    // Never more than the stored size, always the data's start.
    EXPECT_LE(o.out.size(), stored_size_at(c.file));
    EXPECT_TRUE(is_prefix(o.out, data));
    // For the failing cases the amount of output is left open within the limit above; a good one
    // must give the data whole.
    if (*c.error == '\0') {
      EXPECT_TRUE(o.out == data);
    }
  }
}

TEST_F(Container, TrailingBytesAndJoinedFiles) {
  std::string first = sample_text(30000), second = random_bytes(5000, 2);
  for (bool as_stdin : {false, true}) {
    SCOPED_TRACE(as_stdin);
    std::string file = compress(first, 7, as_stdin);
    // Bytes that do not begin a header are ignored.
    for (const std::string &tail :
         {std::string(1, '\0'), std::string(1000, '\0'), std::string(1000, '\xFF'),
          compress(second).substr(0, 12)}) {
      // The last tail is the first 12 bytes of a valid file: one byte short of a header, it is
      // passed over as padding and not reported as a damaged second file.
      Outcome o = decode_bytes(file + tail);
      EXPECT_EQ(o.error, "");
      EXPECT_TRUE(o.out == first);
    }
    // Joined files decode one after the other.
    for (const std::string &next : {compress(second, 7, false), compress(second, 1, true)}) {
      // The second of these follow-on files comes from level 1 and has another dictionary size
      // than the first file, so the decoder must take up the new header and not keep the old
      // properties.
      Outcome o = decode_bytes(file + next);
      EXPECT_EQ(o.error, "");
      EXPECT_TRUE(o.out == first + second);
    }
    // The same file twice shows that the probabilities and the window start afresh: leftovers of
    // the first pass would spoil the second.
    Outcome o = decode_bytes(file + file);
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.out == first + first);
  }
}

TEST_F(Container, FailuresWhileDecodingTheStream) {
  std::string data = sample_text(100000) + random_bytes(20000, 6);
  std::string file = compress(data);
  MemoryOutStream *out = new MemoryOutStream;
  out->fail_after = 5000;
  Outcome o = run_decode(new MemoryInStream(file), out);
  EXPECT_EQ(o.error, "Write error while decoding");
  EXPECT_TRUE(o.out == data.substr(0, 5000));
  // A write that stores nothing fails the same way.
  out = new MemoryOutStream;
  out->stall_after = 7000;
  o = run_decode(new MemoryInStream(file), out);
  EXPECT_EQ(o.error, "Write error while decoding");

  MemoryInStream *in = new MemoryInStream(file);
  // Half of the stream arrives and then the read itself fails. That must be told apart from a file
  // that merely ends there, which gives "Decoder error".
  in->fail_after = 13 + (file.size() - 13) / 2;
  o = run_decode(in, new MemoryOutStream);
  EXPECT_EQ(o.error, "Read error");
  EXPECT_TRUE(is_prefix(o.out, data));
  EXPECT_GT(o.out.size(), 0u);

  std::string corrupt = file;
  corrupt[13] = '\x01'; // a raw stream begins with a zero byte
  o = decode_bytes(corrupt);
  EXPECT_EQ(o.error, "Decoder error");
}

// ---------------------------------------------------------------------------
// Round trips

TEST_F(Container, RoundTripsAtEveryLevel) {
  struct Sample {
    const char *name;
    std::string data;
  } samples[] = {
      {"text", sample_text(100000)},
      {"binary", binary_data(80000)},
      {"incompressible", random_bytes(40000, 13)},
      {"empty", ""},
      {"one byte", "x"},
  };
  for (int level = 1; level <= 9; ++level) {
    for (const Sample &sample : samples) {
      for (bool as_stdin : {false, true}) {
        SCOPED_TRACE(std::to_string(level) + " " + sample.name + (as_stdin ? " stdin" : ""));
        std::string file = compress(sample.data, level, as_stdin);
        // The ratio is required of the text and the binary sample, with 100000 and 80000 bytes.
        // Random data cannot shrink, and for the tiny samples the 13-byte header outweighs the
        // data.
        if (sample.data.size() > 50000 && sample.name[0] != 'i') {
          EXPECT_LT(file.size(), sample.data.size() / 2);
        }
        Outcome o = decode_bytes(file);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.out.size(), sample.data.size());
        EXPECT_TRUE(o.out == sample.data);
      }
    }
  }
}

TEST_F(Container, RoundTripThroughSmallPieces) {
  std::string data = binary_data(30000) + sample_text(30000);
  for (bool as_stdin : {false, true}) {
    lzma::settings.stdinput = as_stdin;
    MemoryInStream *in = new MemoryInStream(data);
    // Reads of 7 and writes of 3 do not line up with each other or with the header's fields, so
    // positions that are carried over wrongly between calls would show up in the data.
    in->chunk = 7;
    MemoryOutStream *out = new MemoryOutStream;
    out->max_write = 3;
    Outcome packed = run_encode(in, out, lzma::option_mapping[5],
                                as_stdin ? lzma::kUnknownSize : data.size());
    ASSERT_EQ(packed.error, "");
    in = new MemoryInStream(packed.out);
    in->chunk = 5; // enough for the properties bytes, small for the rest
    out = new MemoryOutStream;
    out->max_write = 11;
    Outcome unpacked = run_decode(in, out);
    EXPECT_EQ(unpacked.error, "");
    EXPECT_TRUE(unpacked.out == data);
  }
}

// ---------------------------------------------------------------------------
// Memory that cannot be had, in a child with a small address space

TEST_F(Container, EncoderOutOfMemory) {
#ifdef VIZI_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
  // The body runs in a child process, so its changes to the settings end there, and a gtest check
  // inside it would not reach the parent. It therefore reports through its bool.
  EXPECT_TRUE(in_small_address_space([] {
              lzma::settings.stdinput = true;
              lzma::settings.advanced_options.dictionary_size = 1u << 28;
              Outcome o = run_encode(new MemoryInStream("abc"), new MemoryOutStream,
                                     lzma::option_mapping[9], lzma::kUnknownSize);
              // The header is written before the encoder's memory is taken, so exactly its 13
              // bytes are left behind: 2^28 as 00 00 00 10, then the unknown size.
              return o.error == "Cannot allocate memory" &&
                     hex(o.out) == "5D 00 00 00 10 FF FF FF FF FF FF FF FF";
            }));
}

TEST_F(Container, DecoderWindowOutOfMemory) {
#ifdef VIZI_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
  // The program's engine takes the window when the stream's size is known:
  // a stream without a stored size needs all 4 GiB of it.
  EXPECT_TRUE(in_small_address_space([] {
    // The dictionary field holds 2^32 - 1 and the size field all ones, so nothing allows a smaller
    // window. The zeros give the stream a valid start, which leaves the memory as the thing that
    // fails.
    Outcome o = decode_bytes(bytes({0x5D, 0xFF, 0xFF, 0xFF, 0xFF}) + std::string(8, '\xFF') +
                             std::string(20, '\0'));
    return o.error == "Cannot allocate memory" && o.out.empty();
  }));
}

// The own decoder (lc + lp above 4) takes its window when the stored size is
// known: a 4 GiB dictionary field with a small stored size needs a small
// window; without a size the window cannot be had, and that is said.
TEST_F(Container, OwnDecoderWindowFollowsTheStoredSize) {
#ifdef VIZI_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
  EXPECT_TRUE(in_small_address_space([] {
    const std::string text = sample_text(3000);
    // lc 8 and lp 4 add up to 12, which sends the stream to the own decoder. Both files below
    // share these properties and differ in how the end is marked.
    NCompress::NLZMA::lzma1_properties p = stream_properties(8, 4, 4, 0xFFFFFFFFu);
    Outcome sized = decode_bytes(make_test_file(text, p, StreamEnd::stored_size));
    if (sized.error != "" || sized.out != text)
      return false;
    Outcome marked = decode_bytes(make_test_file(text, p, StreamEnd::end_marker));
    return marked.error == "Cannot allocate memory" && marked.out.empty();
  }));
}

// ---------------------------------------------------------------------------
// Through the program, as a filter

class Filter : public ::testing::Test {
protected:
  // The program may stop reading before all of its input was fed to it; the
  // feeding side must then see EPIPE, not die of SIGPIPE.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  // The options are taken by value, so a caller can use its own again. The program name and the
  // input are overwritten here; other fields, such as the output file and the size limit, pass
  // through as given.
  RunResult run(const std::vector<std::string> &args, const std::string &input,
                RunOptions options = {}) {
    options.argv0 = "vizi";
    options.stdin_data = input;
    return run_program(args, options);
  }
};

TEST_F(Filter, DecodeFailureMessages) {
  std::string good = compress_named(sample_text(100000));
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"", "Read error"},
      {bytes({0x5D, 0x00, 0x00}), "Read error"},
      {good.substr(0, 12), "Read error"},
      {bytes({0xFF, 'L', 'Z', 'M', 'A', 0, 0, 0}), kNewFormat},
      {bytes({0xE1, 0x00, 0x00, 0x80, 0x00, 0x00}), "SetDecoderProperties() error"},
      {bytes({0xE0, 0x00, 0x00, 0x80, 0x00, 0x00}), "Read error"},
  };
  for (const Case &c : cases) {
    RunResult r = run({"-d"}, c.input);
    // Scripts see the exit status and the single line on standard error, so both are compared
    // exactly, and standard output must stay empty because the header was refused.
    EXPECT_EQ(r.status, 1) << hex(c.input);
    EXPECT_EQ(r.err, "vizi: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Here the header is good and the stream breaks off, so the decoded start is passed on to
  // standard output before the program reports the failure. Status 1 is what tells a reader of the
  // pipe that the data is incomplete.
  RunResult r = run({"-d"}, good.substr(0, good.size() / 2));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: Decoder error\n");
  EXPECT_GT(r.out.size(), 0u);
  EXPECT_TRUE(is_prefix(r.out, sample_text(100000)));
}

TEST_F(Filter, EdgeCasesThatSucceed) {
  RunResult packed = run({}, "");
  ASSERT_EQ(packed.status, 0);
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(hex(packed.out.substr(0, 13)), "5D 00 00 80 00 FF FF FF FF FF FF FF FF");
  RunResult r = run({"-d"}, packed.out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");

  // The 13 zeros are the 8-byte size and the 5-byte empty stream, the same 18 bytes that an empty
  // named file gives.
  r = run({"-d"}, bytes({0x5D, 0, 0, 0x80, 0}) + std::string(13, '\0'));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");

  std::string text = sample_text(20000);
  std::string a = compress_named(text), b = compress_named("second file");
  r = run({"-d"}, a + b);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == text + "second file");
}

TEST_F(Filter, FastBytesOverride) {
  std::string text = sample_text(30000);
  for (const char *f : {"0", "4"}) {
    RunResult r = run({"-F", f}, text);
    EXPECT_EQ(r.status, 1) << f;
    EXPECT_EQ(r.err, "vizi: SetCoderProperties() error\n");
    EXPECT_EQ(r.out, "");
  }
  for (const char *f : {"5", "273"}) {
    RunResult packed = run({"-F", f}, text);
    ASSERT_EQ(packed.status, 0) << f << packed.err;
    EXPECT_EQ(hex(packed.out.substr(0, 5)), kLevelHeader[7]);
    RunResult r = run({"-d"}, packed.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == text);
  }
}

TEST_F(Filter, DictionaryOverrideInTheHeader) {
  // The first two cases swap -D and -9: the dictionary option wins over the level in either order.
  // 0, 11 and 12 all end at 4096 bytes, and 13 gives 8192, stored as 00 20 00 00.
  struct Case {
    std::vector<std::string> args;
    const char *header;
  } cases[] = {
      {{"-D", "16", "-9"}, "5D 00 00 01 00"}, {{"-9", "-D", "16"}, "5D 00 00 01 00"},
      {{"-D", "0"}, "5D 00 10 00 00"},         {{"-D", "11", "-1"}, "5D 00 10 00 00"},
      {{"-D", "12"}, "5D 00 10 00 00"},        {{"-D", "13"}, "5D 00 20 00 00"},
      {{"-D", "28"}, "5D 00 00 00 10"},
  };
  std::string text = sample_text(10000);
  for (const Case &c : cases) {
    RunResult r = run(c.args, text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(r.out.substr(0, 13)), std::string(c.header) + " FF FF FF FF FF FF FF FF");
  }
}

TEST_F(Filter, OutputThatCannotBeWritten) {
  std::string text = sample_text(200000) + random_bytes(50000, 1);
  RunOptions full;
  // Writes to this device fail as if the disk were full, so not one byte of the header can be
  // stored.
  full.stdout_file = "/dev/full";
  RunResult r = run({}, text, full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: Write error while encoding\n");

  // A file-size limit stops the output inside the header or inside the stream.
  struct Case {
    // 0, 3, 5 and 12 stop inside the header, 13 right after it, and 1000 inside the stream. The
    // random part of the input makes the output longer than the largest limit.
    long limit;
    const char *message;
  } cases[] = {
      {0, "Write error while encoding"},
      {3, "Write error while encoding"},
      {5, "Write error while encoding"},
      {12, "Write error while encoding"},
      {13, "Write error while encoding"},
      {1000, "Write error while encoding"},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    RunOptions limited;
    limited.stdout_file = dir / "out.lzma";
    limited.fsize_limit = c.limit;
    r = run({}, text, limited);
    // Writing past a file-size limit raises SIGXFSZ, which by default ends a process. A status of
    // 1 with a message therefore also shows that the program lived on to report the failed write.
    EXPECT_EQ(r.status, 1) << c.limit;
    EXPECT_EQ(r.err, std::string("vizi: ") + c.message + "\n") << c.limit;
    std::string written = read_file(dir / "out.lzma");
    // A write that crosses the limit is stored up to it, and the next one fails. The file must
    // hold exactly that many bytes, which means that the rest of a short write was tried again.
    EXPECT_EQ(written.size(), static_cast<size_t>(c.limit));
    // For limits below five just that many properties bytes are compared: none for 0, "5D 00 00"
    // for 3. From 5 on substr gives all five.
    EXPECT_EQ(hex(written.substr(0, 5)), hex(std::string("\x5D\x00\x00\x80\x00", 5).substr(0, c.limit)));
  }
}

} // namespace
