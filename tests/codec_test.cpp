// The codec layer on its own: property acceptance, the properties bytes, the raw
// stream with and without end marker, the decoder's size limit, and how both
// coders treat streams that read or write in pieces or fail.
#include "codec/finder_names.h"
#include "codec/lzma_decoder.h"
#include "codec/lzma_encoder.h"
#include "support/address_limit.h"
#include "support/memory_streams.h"
#include "support/program.h"
#include "support/test_encoder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using NCompress::NLZMA::CDecoder;
using NCompress::NLZMA::CEncoder;
using NCompress::NLZMA::kMatchFinderNames;
using NCompress::NLZMA::match_finder_name;
using testing_support::hex;
using testing_support::kNever;
using testing_support::kStreamFailure;
using testing_support::MemoryInStream;
using testing_support::MemoryOutStream;
using testing_support::random_bytes;
using testing_support::sample_text;

namespace {

// The tag in vt says which member holds the payload, so the two must be set together. The type
// checks below rely on building values whose tag and payload disagree.
PROPVARIANT ui4(uint32_t value) {
  PROPVARIANT p;
  p.vt = VT_UI4;
  p.ulVal = value;
  return p;
}

// Stores the pointer itself, so the text has to outlive the value; the callers pass literals. A
// null pointer may be passed and still gets the string tag, which one refusal test needs.
PROPVARIANT bstr(const wchar_t *text) {
  PROPVARIANT p;
  p.vt = VT_BSTR;
  p.bstrVal = text;
  return p;
}

// Takes a raw VARIANT_BOOL rather than a bool, so that tests can pass values such as 1 or 2, which
// are neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0).
PROPVARIANT boolean(VARIANT_BOOL value) {
  PROPVARIANT p;
  p.vt = VT_BOOL;
  p.boolVal = value;
  return p;
}

// Works on the caller's encoder, so successive calls build on the settings already made there.
HRESULT set_one(CEncoder &encoder, PROPID id, const PROPVARIANT &value) {
  return encoder.SetCoderProperties(&id, &value, 1);
}

// Uses a fresh encoder for the one property, so a verdict cannot depend on what an earlier call
// set.
HRESULT set_one(PROPID id, const PROPVARIANT &value) {
  CEncoder encoder;
  return set_one(encoder, id, value);
}

// The defaults give the properties byte (2 * 5 + 0) * 9 + 3 = 93, or 5D, followed by the
// dictionary 65536 as 00 00 01 00.
struct Settings {
  uint32_t dictionary = 1u << 16;
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t fast_bytes = 64;
  const wchar_t *match_finder = L"bt4";
  uint32_t algorithm = 2;
  bool end_marker = false;
};

// A refusal here is a fatal assertion, but it returns only from this helper: the calling test goes
// on with an encoder that is not set up as asked and fails at its own checks.
void configure(CEncoder &encoder, const Settings &s) {
  // Identifiers and values are matched by index, so an entry added, removed or moved here needs
  // the same change in `values`.
  const PROPID ids[8] = {NCoderPropID::kDictionarySize, NCoderPropID::kPosStateBits,
                         NCoderPropID::kLitContextBits, NCoderPropID::kLitPosBits,
                         NCoderPropID::kAlgorithm,      NCoderPropID::kNumFastBytes,
                         NCoderPropID::kMatchFinder,    NCoderPropID::kEndMarker};
  const PROPVARIANT values[8] = {ui4(s.dictionary), ui4(s.pb),
                                 ui4(s.lc),         ui4(s.lp),
                                 ui4(s.algorithm),  ui4(s.fast_bytes),
                                 bstr(s.match_finder),
                                 boolean(s.end_marker ? VARIANT_TRUE : VARIANT_FALSE)};
  ASSERT_EQ(encoder.SetCoderProperties(ids, values, 8), S_OK);
}

// Goes through the public stream interface, as a real caller would. It can be called again on the
// same encoder to see the effect of later settings. The check is an EXPECT because a function that
// returns a value cannot use the fatal form.
std::string properties_of(CEncoder &encoder) {
  CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
  EXPECT_EQ(encoder.WriteCoderProperties(out), S_OK);
  return out->data();
}

// A raw stream and the five properties bytes that describe it.
struct Encoded {
  // Kept apart from the stream because the raw stream does not carry lc, lp, pb or the dictionary:
  // a decoder needs both parts.
  std::string properties;
  std::string stream;
};

// The input size is not told to Code, and a failure is recorded without stopping, so a caller may
// get a partial stream along with the failed check.
Encoded encode_raw(const std::string &data, const Settings &settings = {}) {
  CEncoder encoder;
  configure(encoder, settings);
  Encoded result;
  result.properties = properties_of(encoder);
  CMyComPtr<MemoryInStream> in(new MemoryInStream(data));
  CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
  EXPECT_EQ(encoder.Code(in, out, nullptr, nullptr, nullptr), S_OK);
  result.stream = out->data();
  return result;
}

// Decodes `stream` with the given limit into `out`; null limit means none.
HRESULT decode_raw(const std::string &properties, MemoryInStream *in, MemoryOutStream *out,
                   const uint64_t *limit) {
  // A new decoder for the call, so no state is carried over from one decode to the next.
  CDecoder decoder;
  HRESULT set = decoder.SetDecoderProperties2(
      reinterpret_cast<const uint8_t *>(properties.data()),
      static_cast<uint32_t>(properties.size()));
  EXPECT_EQ(set, S_OK);
  // Without accepted properties there is nothing to decode with, so the refusal itself becomes the
  // result.
  if (set != S_OK)
    return set;
  return decoder.Code(in, out, nullptr, limit, nullptr);
}

// The data is kept for failed decodes too, since many tests check what was written before the
// failure.
struct Decoded {
  HRESULT result;
  std::string data;
};

// This overload passes a limit in every case, so a decode of unknown length is asked for with
// kNoLimit, not with a null pointer.
Decoded decode_raw(const std::string &properties, const std::string &stream, uint64_t limit) {
  CMyComPtr<MemoryInStream> in(new MemoryInStream(stream));
  CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
  HRESULT r = decode_raw(properties, in, out, &limit);
  return {r, out->data()};
}

// For failure messages only. Characters outside ASCII become '?', and a null pointer gives an
// empty string.
std::string narrow(const wchar_t *text) {
  std::string result;
  for (; text && *text; ++text)
    result += *text < 128 ? static_cast<char>(*text) : '?';
  return result;
}

// An empty string is a prefix of everything, so tests that also require progress have to check the
// size separately.
bool is_prefix(const std::string &prefix, const std::string &of) {
  return prefix.size() <= of.size() && of.compare(0, prefix.size(), prefix) == 0;
}

// All ones is the size value that stands for "not known" in the .lzma header. The decoder then
// relies on the end marker to know where the data stops.
constexpr uint64_t kNoLimit = UINT64_MAX;

// ---------------------------------------------------------------------------
// SetCoderProperties

struct NumericRow {
  // The two bounds are inclusive. The test also tries their outer neighbours, so `highest` has to
  // stay below UINT32_MAX or the step above it would wrap to 0.
  PROPID id;
  const char *name;
  uint32_t lowest;
  uint32_t highest;
};

// These are the ranges of single properties. Limits on pairs, such as lc + lp, are a separate
// matter tested further down. The largest dictionary, 3u << 29, is 1610612736 bytes, or 1.5 GiB.
const NumericRow kNumericRows[] = {
    {NCoderPropID::kDictionarySize, "kDictionarySize", 1, 3u << 29},
    {NCoderPropID::kPosStateBits, "kPosStateBits", 0, 4},
    {NCoderPropID::kLitContextBits, "kLitContextBits", 0, 8},
    {NCoderPropID::kLitPosBits, "kLitPosBits", 0, 4},
    {NCoderPropID::kNumFastBytes, "kNumFastBytes", 2, 273},
};

TEST(SetCoderProperties, NumericRangesAcceptBoundsAndRejectNeighbours) {
  for (const NumericRow &row : kNumericRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(set_one(row.id, ui4(row.lowest)), S_OK);
    EXPECT_EQ(set_one(row.id, ui4(row.highest)), S_OK);
    // A value inside the range, and for the dictionary one that is no power of two: (1 +
    // 1610612736) / 2 = 805306368, which is 3 << 28. The sum fits in 32 bits for each row.
    EXPECT_EQ(set_one(row.id, ui4((row.lowest + row.highest) / 2)), S_OK);
    // One below the lowest wraps to all ones for the rows that start at 0.
    EXPECT_EQ(set_one(row.id, ui4(row.lowest - 1)), E_INVALIDARG);
    EXPECT_EQ(set_one(row.id, ui4(row.highest + 1)), E_INVALIDARG);
    // For the rows that start at 0 this repeats the wrapped value above; for the dictionary and
    // the fast bytes, whose lower neighbours are 0 and 1, it is a new case.
    EXPECT_EQ(set_one(row.id, ui4(UINT32_MAX)), E_INVALIDARG);
  }
}

// The tag decides, not the payload: a value is refused for a numeric property unless it is marked
// VT_UI4, even when the bits would make a valid number.
TEST(SetCoderProperties, NumericRowsRejectOtherTypes) {
  for (const NumericRow &row : kNumericRows) {
    SCOPED_TRACE(row.name);
    PROPVARIANT as_bool = boolean(VARIANT_TRUE);
    EXPECT_EQ(set_one(row.id, as_bool), E_INVALIDARG);
    EXPECT_EQ(set_one(row.id, bstr(L"5")), E_INVALIDARG);
    PROPVARIANT empty;
    // The payload is in range, so only the tag of a default-constructed value can cause the
    // refusal.
    empty.ulVal = row.lowest;
    EXPECT_EQ(set_one(row.id, empty), E_INVALIDARG);
    // The right number with the wrong tag is still refused.
    PROPVARIANT tagged = ui4(row.lowest);
    tagged.vt = VT_BOOL;
    EXPECT_EQ(set_one(row.id, tagged), E_INVALIDARG);
  }
}

// Covers acceptance only: there is no upper bound. What the numbers select is exercised by the
// round trip tests, which use 0, 1, 2 and 7.
TEST(SetCoderProperties, AlgorithmTakesAnyNumber) {
  for (uint32_t value : {0u, 1u, 2u, 3u, 1000u, UINT32_MAX})
    EXPECT_EQ(set_one(NCoderPropID::kAlgorithm, ui4(value)), S_OK) << value;
  EXPECT_EQ(set_one(NCoderPropID::kAlgorithm, boolean(VARIANT_FALSE)), E_INVALIDARG);
  EXPECT_EQ(set_one(NCoderPropID::kAlgorithm, bstr(L"1")), E_INVALIDARG);
  EXPECT_EQ(set_one(NCoderPropID::kAlgorithm, PROPVARIANT()), E_INVALIDARG);
}

// Like the algorithm, the depth has no range, so both ends of the 32-bit scale must pass and only
// the type is checked.
TEST(SetCoderProperties, DepthTakesAnyNumber) {
  for (uint32_t value : {0u, 1u, 1000u, UINT32_MAX})
    EXPECT_EQ(set_one(NCoderPropID::kMatchFinderDepth, ui4(value)), S_OK) << value;
  EXPECT_EQ(set_one(NCoderPropID::kMatchFinderDepth, boolean(VARIANT_FALSE)), E_INVALIDARG);
  EXPECT_EQ(set_one(NCoderPropID::kMatchFinderDepth, bstr(L"1")), E_INVALIDARG);
}

// Being accepted is not the same as switching the marker on: the value 1 passes here, yet the
// EndMarker tests expect it to leave the marker off.
TEST(SetCoderProperties, EndMarkerTakesAnyBoolean) {
  for (VARIANT_BOOL value : {VARIANT_TRUE, VARIANT_FALSE, VARIANT_BOOL{1}, VARIANT_BOOL{2}})
    EXPECT_EQ(set_one(NCoderPropID::kEndMarker, boolean(value)), S_OK) << value;
  EXPECT_EQ(set_one(NCoderPropID::kEndMarker, ui4(1)), E_INVALIDARG);
  EXPECT_EQ(set_one(NCoderPropID::kEndMarker, bstr(L"true")), E_INVALIDARG);
  EXPECT_EQ(set_one(NCoderPropID::kEndMarker, PROPVARIANT()), E_INVALIDARG);
}

// Case is folded letter by letter, so the mixed forms Bt4 and hC3 count as much as the all-upper
// and all-lower ones.
TEST(SetCoderProperties, MatchFinderNamesInEitherCase) {
  for (const wchar_t *name : {L"bt2", L"BT2", L"bt3", L"BT3", L"bt4", L"BT4", L"hc3", L"HC3",
                              L"hc4", L"HC4", L"Bt4", L"hC3"}) {
    EXPECT_EQ(set_one(NCoderPropID::kMatchFinder, bstr(name)), S_OK) << narrow(name);
  }
}

TEST(SetCoderProperties, UnknownMatchFinderNames) {
  // The whole name must match: no missing or extra character, no surrounding space. The last entry
  // ends in U+0134, whose low byte 0x34 is the digit 4, so a comparison that cut wide characters
  // to bytes would wrongly take it for bt4.
  for (const wchar_t *name : {L"", L"bt", L"bt5", L"hc2", L"hc5", L"bt44", L"BT4 ", L" bt4",
                              L"xx4", L"b4", L"hc34", L"bt\u0134"}) {
    EXPECT_EQ(set_one(NCoderPropID::kMatchFinder, bstr(name)), E_INVALIDARG) << narrow(name);
  }
  // Only ASCII letters are folded: a wide character whose low byte is 'b' is not 'B'.
  EXPECT_EQ(set_one(NCoderPropID::kMatchFinder, bstr(L"\u0162T4")), E_INVALIDARG);
  // A string tag with a null pointer has to be refused before the text is read.
  EXPECT_EQ(set_one(NCoderPropID::kMatchFinder, bstr(nullptr)), E_INVALIDARG);
  EXPECT_EQ(set_one(NCoderPropID::kMatchFinder, ui4(4)), E_INVALIDARG);
  EXPECT_EQ(set_one(NCoderPropID::kMatchFinder, boolean(VARIANT_TRUE)), E_INVALIDARG);
}

// Each identifier is tried with a number and with a boolean, so the refusal must come from the
// identifier and not from an unsuitable type of value.
TEST(SetCoderProperties, UnknownIdentifiers) {
  for (PROPID id : {0u, 1u, 0x3FFu, 0x401u, 0x443u, 0x44Fu, 0x453u, 0x460u, 0x471u, 0x480u,
                    0x491u, 0xFFFFFFFFu}) {
    EXPECT_EQ(set_one(id, ui4(5)), E_INVALIDARG) << std::hex << id;
    EXPECT_EQ(set_one(id, boolean(VARIANT_TRUE)), E_INVALIDARG) << std::hex << id;
  }
}

// One bad value must fail the whole call wherever it stands in the list: first, in the middle or
// last.
TEST(SetCoderProperties, OneRefusedPropertyFailsTheCall) {
  const PROPID ids[3] = {NCoderPropID::kDictionarySize, NCoderPropID::kNumFastBytes,
                         NCoderPropID::kLitContextBits};
  const PROPVARIANT good[3] = {ui4(1u << 20), ui4(64), ui4(3)};
  CEncoder a;
  EXPECT_EQ(a.SetCoderProperties(ids, good, 3), S_OK);
  for (int bad = 0; bad < 3; ++bad) {
    PROPVARIANT values[3] = {good[0], good[1], good[2]};
    // The product is 2000000000, which still fits in 32 bits and lies above the three limits of
    // 1610612736, 273 and 8.
    values[bad] = ui4(100000000u * 20u); // too large for each of them
    CEncoder encoder;
    EXPECT_EQ(encoder.SetCoderProperties(ids, values, 3), E_INVALIDARG) << bad;
  }
  // A count of 0 is a valid request that changes nothing.
  CEncoder none;
  EXPECT_EQ(none.SetCoderProperties(ids, good, 0), S_OK);
}

// One encoder is used throughout, so this also shows that settings made in separate calls add up.
// The dictionary 0x123456 appears low byte first as 56 34 12 00.
TEST(SetCoderProperties, SettingsReachThePropertiesBytes) {
  CEncoder encoder;
  ASSERT_EQ(set_one(encoder, NCoderPropID::kDictionarySize, ui4(0x123456)), S_OK);
  ASSERT_EQ(set_one(encoder, NCoderPropID::kLitContextBits, ui4(1)), S_OK);
  ASSERT_EQ(set_one(encoder, NCoderPropID::kLitPosBits, ui4(2)), S_OK);
  ASSERT_EQ(set_one(encoder, NCoderPropID::kPosStateBits, ui4(3)), S_OK);
  // (3 * 5 + 2) * 9 + 1 = 154
  EXPECT_EQ(hex(properties_of(encoder)), "9A 56 34 12 00");
  // A later setting replaces an earlier one; a refused one leaves it as it was.
  ASSERT_EQ(set_one(encoder, NCoderPropID::kLitContextBits, ui4(0)), S_OK);
  ASSERT_EQ(set_one(encoder, NCoderPropID::kLitContextBits, ui4(9)), E_INVALIDARG);
  ASSERT_EQ(set_one(encoder, NCoderPropID::kDictionarySize, ui4(0)), E_INVALIDARG);
  // With lc now 0 the first byte is 17 * 9 + 0 = 153, or 99. Had the refused 9 put back the usual
  // lc of 3, the byte would have been 9C.
  EXPECT_EQ(hex(properties_of(encoder)), "99 56 34 12 00");
}

// ---------------------------------------------------------------------------
// WriteCoderProperties

TEST(WriteCoderProperties, Bytes) {
  // The expected text is (pb * 5 + lp) * 9 + lc and then the dictionary in four bytes, low byte
  // first. For lc 8, lp 4, pb 4 that is 24 * 9 + 8 = 224, or E0, and 1u << 28 becomes 00 00 00 10.
  struct Row {
    uint32_t lc, lp, pb, dictionary;
    const char *bytes;
  } rows[] = {
      {3, 0, 2, 1u << 23, "5D 00 00 80 00"},
      {0, 0, 0, 4096, "00 00 10 00 00"},
      {8, 4, 4, 1u << 28, "E0 00 00 00 10"},
      {0, 4, 4, 65536, "D8 00 00 01 00"},
      {4, 0, 4, 1u << 20, "B8 00 00 10 00"},
      {3, 0, 2, 4097, "5D 01 10 00 00"},
      {3, 0, 2, 0xBC614E, "5D 4E 61 BC 00"},
      {3, 0, 2, (1u << 28) - 1, "5D FF FF FF 0F"},
      // Below the smallest window the window really used is written.
      {3, 0, 2, 1, "5D 00 10 00 00"},
      {3, 0, 2, 2048, "5D 00 10 00 00"},
      {3, 0, 2, 4095, "5D 00 10 00 00"},
  };
  // The last three rows show the floor of 4096 bytes: dictionaries of 1, 2048 and 4095 all come
  // out as 00 10 00 00. Just above it, 4097 is written exactly as given, not rounded.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.bytes);
    Settings s;
    s.lc = row.lc;
    s.lp = row.lp;
    s.pb = row.pb;
    s.dictionary = row.dictionary;
    CEncoder encoder;
    configure(encoder, s);
    EXPECT_EQ(hex(properties_of(encoder)), row.bytes);
  }
}

// A stream may take fewer bytes than offered and still report success; the writer then has to send
// the rest, without gaps or repeats.
TEST(WriteCoderProperties, ShortWritesAreRepeated) {
  for (size_t k : {1, 2, 4}) {
    CEncoder encoder;
    configure(encoder, Settings());
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    out->max_write = k;
    EXPECT_EQ(encoder.WriteCoderProperties(out), S_OK);
    EXPECT_EQ(hex(out->data()), "5D 00 00 01 00");
    // Five bytes in pieces of k, rounded up: 5 calls for k = 1, 3 for k = 2 and 2 for k = 4. An
    // additional empty Write would break the equality.
    EXPECT_EQ(out->write_calls(), (5 + k - 1) / k);
  }
}

// Two kinds of trouble at each of the five byte positions: a Write that returns an error, and one
// that reports success but stores nothing.
TEST(WriteCoderProperties, FailuresAreReported) {
  for (size_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    CEncoder encoder;
    CMyComPtr<MemoryOutStream> failing(new MemoryOutStream);
    failing->fail_after = n;
    // One byte per Write lets exactly n bytes through before the error, which the size check below
    // depends on.
    failing->max_write = 1;
    EXPECT_EQ(encoder.WriteCoderProperties(failing), kStreamFailure);
    EXPECT_EQ(failing->data().size(), n);

    CMyComPtr<MemoryOutStream> stalling(new MemoryOutStream);
    stalling->stall_after = n;
    // No stream error exists to pass on here, so the test asks only that the result is not S_OK
    // and leaves the exact code open.
    HRESULT r = encoder.WriteCoderProperties(stalling);
    EXPECT_NE(r, S_OK);
    EXPECT_LE(stalling->write_calls(), 3u); // gives up, does not spin
  }
}

// ---------------------------------------------------------------------------
// SetDecoderProperties2

HRESULT set_decoder(uint8_t byte0, uint32_t dictionary = 1u << 16) {
  // Lays out the five bytes as the encoder writes them: the packed lc, lp and pb, then the
  // dictionary low byte first.
  const uint8_t data[5] = {byte0, static_cast<uint8_t>(dictionary),
                           static_cast<uint8_t>(dictionary >> 8),
                           static_cast<uint8_t>(dictionary >> 16),
                           static_cast<uint8_t>(dictionary >> 24)};
  CDecoder decoder;
  return decoder.SetDecoderProperties2(data, 5);
}

TEST(SetDecoderProperties2, PropertiesByte) {
  // Any lc 0-8, lp 0-4 and pb 0-4: the library's lc + lp up to 4 and the own
  // decoder's rest (224 is lc 8, lp 4, pb 4).
  for (int byte : {0, 1, 4, 9, 36, 45, 93, 180, 184, 216, 224, 217, 5, 8, 37, 13, 98})
    EXPECT_EQ(set_decoder(static_cast<uint8_t>(byte)), S_OK) << byte;
  // 225 and above: pb 5 or more.
  for (int byte : {225, 226, 240, 255})
    EXPECT_EQ(set_decoder(static_cast<uint8_t>(byte)), E_INVALIDARG) << byte;
}

TEST(SetDecoderProperties2, EveryByteByItsFields) {
  // Undoes the packing for the message: byte 93 gives lc 3, lp 0, pb 2. Since lc has 9 values and
  // lp and pb have 5 each, 9 * 5 * 5 = 225 bytes are valid, and 225 itself would mean pb 5.
  for (int byte = 0; byte < 256; ++byte) {
    int lc = byte % 9, lp = (byte / 9) % 5, pb = byte / 45;
    EXPECT_EQ(set_decoder(static_cast<uint8_t>(byte)), byte < 225 ? S_OK : E_INVALIDARG)
        << byte << " lc " << lc << " lp " << lp << " pb " << pb;
  }
}

// The decoder is more lenient than the encoder: a dictionary of 0 is refused by SetCoderProperties
// but taken here, as are sizes below the encoder's floor of 4096.
TEST(SetDecoderProperties2, AnySmallDictionaryIsTaken) {
  for (uint32_t dictionary : {0u, 1u, 4095u, 4096u, 65537u, 1u << 24})
    EXPECT_EQ(set_decoder(93, dictionary), S_OK) << dictionary;
}

// The properties bytes written by the encoder are the ones the decoder takes, for
// the corners of what both sides accept.
TEST(SetDecoderProperties2, RoundTripAtTheCorners) {
  // Text gives the coder repeats to match, while the random tail has to be coded mostly as
  // literals, where lc and lp matter.
  std::string data = sample_text(30000) + random_bytes(3000, 5);
  struct {
    uint32_t lc, lp, pb;
  } corners[] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 0, 4}, {0, 4, 4}, {1, 3, 1}, {3, 0, 2}};
  for (const auto &c : corners) {
    SCOPED_TRACE(std::to_string(c.lc) + " " + std::to_string(c.lp) + " " +
                 std::to_string(c.pb));
    Settings s;
    s.lc = c.lc;
    s.lp = c.lp;
    s.pb = c.pb;
    Encoded e = encode_raw(data, s);
    // Checks the packed byte against the formula, for example (1 * 5 + 3) * 9 + 1 = 73 for lc 1,
    // lp 3, pb 1, so that an encoder and decoder agreeing on a wrong order would still be caught.
    EXPECT_EQ(static_cast<uint8_t>(e.properties[0]), (c.pb * 5 + c.lp) * 9 + c.lc);
    Decoded d = decode_raw(e.properties, e.stream, data.size());
    EXPECT_EQ(d.result, S_OK);
    EXPECT_TRUE(d.data == data);
  }
}

// ---------------------------------------------------------------------------
// The end marker

TEST(EndMarker, EmptyStreamWithoutMarkerIsFiveZeroBytes) {
  // Of the values tried in these tests only VARIANT_TRUE turns the marker on. The others,
  // including 1 and 0x7FFF, are accepted as booleans but count as off.
  for (VARIANT_BOOL off : {VARIANT_FALSE, VARIANT_BOOL{1}, VARIANT_BOOL{0x7FFF}}) {
    CEncoder encoder;
    ASSERT_EQ(set_one(encoder, NCoderPropID::kEndMarker, boolean(off)), S_OK);
    CMyComPtr<MemoryInStream> in(new MemoryInStream);
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    EXPECT_EQ(encoder.Code(in, out, nullptr, nullptr, nullptr), S_OK);
    // With no symbols coded, what remains is the five bytes that the range coder needs to start
    // decoding, all zero in this case.
    EXPECT_EQ(hex(out->data()), "00 00 00 00 00") << off;
  }
}

TEST(EndMarker, EmptyStreamWithMarkerDecodesToNothing) {
  Settings s;
  s.end_marker = true;
  Encoded e = encode_raw("", s);
  EXPECT_GT(e.stream.size(), 5u);
  // With no limit given, S_OK is possible only because the marker tells the decoder where the
  // stream ends.
  Decoded d = decode_raw(e.properties, e.stream, kNoLimit);
  EXPECT_EQ(d.result, S_OK);
  EXPECT_EQ(d.data, "");
}

// Compares the same data with and without the marker, first by length and then by how an unlimited
// decode ends: S_OK with it, S_FALSE without it, with complete output in both cases.
TEST(EndMarker, OnlyWhenAskedFor) {
  std::string data = sample_text(20000);
  Settings with;
  with.end_marker = true;
  Encoded marked = encode_raw(data, with);
  Encoded plain = encode_raw(data);
  EXPECT_GT(marked.stream.size(), plain.stream.size());

  Decoded d = decode_raw(marked.properties, marked.stream, kNoLimit);
  EXPECT_EQ(d.result, S_OK);
  EXPECT_TRUE(d.data == data);
  // Without the marker an unlimited decode runs out of input, after writing
  // out everything there was.
  d = decode_raw(plain.properties, plain.stream, kNoLimit);
  EXPECT_EQ(d.result, S_FALSE);
  EXPECT_TRUE(d.data == data);
}

// ---------------------------------------------------------------------------
// Decoding with a size limit

class DecoderLimit : public ::testing::Test {
protected:
  // Runs once before the first test of the fixture. The tests share these objects and must only
  // read them; one that needs a damaged or cut stream makes its own copy.
  static void SetUpTestSuite() {
    data_ = new std::string(sample_text(200000) + random_bytes(20000, 11) + sample_text(50000));
    Settings s;
    plain_ = new Encoded(encode_raw(*data_, s));
    // The same settings apart from the marker, so the two streams describe the same data and
    // differ in how they end.
    s.end_marker = true;
    marked_ = new Encoded(encode_raw(*data_, s));
  }
  static void TearDownTestSuite() {
    delete data_;
    delete plain_;
    delete marked_;
  }
  // Null until SetUpTestSuite has run, so they must not be used in anything evaluated earlier,
  // such as a static initializer.
  static std::string *data_;
  static Encoded *plain_;
  static Encoded *marked_;
};
std::string *DecoderLimit::data_;
Encoded *DecoderLimit::plain_;
Encoded *DecoderLimit::marked_;

TEST_F(DecoderLimit, EndsExactlyAtTheStoredSize) {
  // With or without an end marker right at the size.
  for (const Encoded *e : {plain_, marked_}) {
    // The marked stream still has its marker to come when the size is reached, and this must not
    // turn the result into S_FALSE.
    Decoded d = decode_raw(e->properties, e->stream, data_->size());
    EXPECT_EQ(d.result, S_OK);
    EXPECT_TRUE(d.data == *data_);
  }
}

TEST_F(DecoderLimit, StreamGoingOnPastTheSizeIsFalse) {
  // Never more than the size comes out, and what comes is the stream's start.
  const std::string &data = *data_;
  // The last limit leaves out a single byte, the closest case in which the stream still goes on
  // past the size.
  for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{150000},
                         uint64_t{data.size() - 1}}) {
    for (const Encoded *e : {plain_, marked_}) {
      Decoded d = decode_raw(e->properties, e->stream, limit);
      EXPECT_EQ(d.result, S_FALSE) << limit;
      // An upper bound only: how much of the allowed prefix is written before S_FALSE is left
      // open.
      EXPECT_LE(d.data.size(), limit);
      EXPECT_TRUE(is_prefix(d.data, data)) << limit;
    }
  }
}

TEST_F(DecoderLimit, InputAfterTheStreamIsNotNeeded) {
  // Fed one byte per Read and failing any Read past the stream, the decoder
  // still finishes: it stops where the limit is reached. For the stream's
  // last byte it reads ahead (an end marker might follow), and the one Read
  // that fails there is not the stream's failure.
  CMyComPtr<MemoryInStream> in(new MemoryInStream(plain_->stream + std::string(64, '\x55')));
  in->chunk = 1;
  // The 64 extra bytes are there but cannot be had: a Read that starts where the stream ends fails
  // instead. A decoder that insisted on more input would therefore return the stream's code, not
  // S_OK.
  in->fail_after = plain_->stream.size();
  CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
  uint64_t limit = data_->size();
  EXPECT_EQ(decode_raw(plain_->properties, in, out, &limit), S_OK);
  EXPECT_TRUE(out->data() == *data_);
  EXPECT_LE(in->failed_reads(), 1u);
}

// A stream of a stored size with an end marker right after its last byte
// decodes however its input is cut into Reads; a Read that fails inside the
// end marker gives that Read's code. (liblzma 5.4.1, left to itself, reports
// damage when the end marker is split between two of its calls.)
TEST(DecoderEndMarkerAtTheSize, AnyReadSizes) {
  const std::string data = sample_text(3000);
  // The two values reach both decoding engines: lc 3 is within the library's limit of lc + lp up
  // to 4, and lc 8 is beyond it and goes to the own decoder.
  for (unsigned lc : {3u, 8u}) {
    NCompress::NLZMA::lzma1_properties p = testing_support::stream_properties(lc, 0, 2);
    std::string file = testing_support::make_test_file(
        data, p, testing_support::StreamEnd::stored_size_and_marker);
    // The file header is 13 bytes, five of properties and eight of size. Only the properties are
    // kept, as the size is given to the decoder as its limit.
    std::string properties = file.substr(0, 5), stream = file.substr(13);
    // The same data coded without the marker. Its length is where the failing cuts start, since
    // from there on all of the data can be decoded and only the marker is incomplete.
    std::string sized_only = testing_support::encode_test_stream(
        data, p, testing_support::StreamEnd::stored_size);
    // The stream read in pieces of `chunk` bytes, failing after `fail_after`.
    auto decode_cut = [&](size_t chunk, size_t fail_after) {
      CMyComPtr<MemoryInStream> in(new MemoryInStream(stream));
      in->chunk = chunk;
      in->fail_after = fail_after;
      CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
      uint64_t limit = data.size();
      HRESULT r = decode_raw(properties, in, out, &limit);
      // Checked for failing reads too: the data lies wholly before the marker, so it has to come
      // out even when the result is an error.
      EXPECT_TRUE(out->data() == data);
      return r;
    };
    // Taking each size in turn puts a cut at each position of the stream, because a piece of n
    // bytes ends right after byte n. The last size exceeds the stream, so a single Read can
    // deliver it whole.
    for (size_t chunk = 1; chunk <= stream.size() + 1; ++chunk)
      EXPECT_EQ(decode_cut(chunk, kNever), S_OK) << "lc " << lc << ", reads of " << chunk;
    // Input failing anywhere inside the end marker.
    for (size_t cut = sized_only.size(); cut < stream.size(); ++cut)
      EXPECT_EQ(decode_cut(0, cut), kStreamFailure) << "lc " << lc << ", failing after " << cut;
  }
}

TEST_F(DecoderLimit, BytesReadPastTheEndAreOffered) {
  // Whatever the decoder read beyond the stream is what followed it, and the
  // stream's own bytes are counted exactly.
  for (const Encoded *e : {plain_, marked_}) {
    // The tails include a copy of the stream itself, which a decoder that did not stop at the end
    // would go on to decode as more data.
    for (const std::string &tail : {std::string(), std::string(1, '\0'),
                                    std::string(100, '\xFF'), random_bytes(5000, 3), e->stream}) {
      for (size_t chunk : {size_t{0}, size_t{1}, size_t{777}}) {
        CMyComPtr<MemoryInStream> in(new MemoryInStream(e->stream + tail));
        in->chunk = chunk;
        CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
        // The marked stream is ended by its marker and the plain one by the size, so both ways of
        // finishing have their byte counts checked.
        uint64_t limit = e == marked_ ? kNoLimit : data_->size();
        // Set up by hand instead of through decode_raw, because the counts and the leftover bytes
        // must be asked of the decoder after Code has returned.
        CDecoder decoder;
        ASSERT_EQ(decoder.SetDecoderProperties2(
                      reinterpret_cast<const uint8_t *>(e->properties.data()), 5),
                  S_OK);
        ASSERT_EQ(decoder.Code(in, out, nullptr, &limit, nullptr), S_OK);
        EXPECT_TRUE(out->data() == *data_);
        EXPECT_EQ(decoder.InputProcessed(), e->stream.size());
        EXPECT_EQ(decoder.OutputProcessed(), data_->size());
        std::string offered(reinterpret_cast<const char *>(decoder.UnconsumedData()),
                            decoder.UnconsumedSize());
        // What was taken from the input is the stream plus the bytes offered back, so a caller can
        // continue behind the stream without losing or repeating a byte.
        EXPECT_EQ(in->position(), e->stream.size() + offered.size());
        // How far the decoder reads ahead is not fixed, so the bytes are compared with as much of
        // the tail as was offered, possibly none.
        EXPECT_TRUE(offered == tail.substr(0, offered.size())) << chunk;
      }
    }
  }
}

TEST_F(DecoderLimit, EndMarkerBeforeTheSizeIsFalse) {
  // The last value is the largest that still counts as a real size, one below the all-ones value
  // that means no limit. A marker that comes before a stated size contradicts it, so the result is
  // S_FALSE although the data is complete.
  for (uint64_t limit : {uint64_t{data_->size() + 1}, uint64_t{data_->size() * 2},
                         uint64_t{1} << 40, kNoLimit - 1}) {
    Decoded d = decode_raw(marked_->properties, marked_->stream, limit);
    EXPECT_EQ(d.result, S_FALSE) << limit;
    EXPECT_TRUE(d.data == *data_) << limit;
  }
}

TEST_F(DecoderLimit, InputEndingFirstWritesTheDecodablePrefix) {
  const std::string &data = *data_;
  for (const Encoded *e : {plain_, marked_}) {
    // Half of the stream cuts both kinds well inside their data, far from the marker or the final
    // bytes.
    size_t cut = e->stream.size() / 2;
    Decoded d = decode_raw(e->properties, e->stream.substr(0, cut), data.size());
    EXPECT_EQ(d.result, S_FALSE);
    EXPECT_TRUE(is_prefix(d.data, data));
    // A loose lower bound, as half the input does not decode to exactly half the output. It is
    // there to catch a decoder that drops what it had decoded but not yet written.
    EXPECT_GT(d.data.size(), data.size() / 4);
    EXPECT_LT(d.data.size(), data.size());
  }
  // Asking for one byte more than a marker-less stream holds.
  Decoded d = decode_raw(plain_->properties, plain_->stream, data.size() + 1);
  // The data is complete, but the size promised one byte more, and nothing in the input can supply
  // it.
  EXPECT_EQ(d.result, S_FALSE);
  EXPECT_TRUE(d.data == data);
  // Nothing after the header at all.
  d = decode_raw(plain_->properties, "", data.size());
  EXPECT_EQ(d.result, S_FALSE);
  EXPECT_EQ(d.data, "");
}

// The value means "until the marker" and not a very large size: as a size, it would make the
// marked stream end too early and give S_FALSE.
TEST_F(DecoderLimit, AllOnesLimit) {
  Decoded d = decode_raw(marked_->properties, marked_->stream, kNoLimit);
  EXPECT_EQ(d.result, S_OK);
  EXPECT_TRUE(d.data == *data_);
  d = decode_raw(plain_->properties, plain_->stream, kNoLimit);
  EXPECT_EQ(d.result, S_FALSE);
  EXPECT_TRUE(d.data == *data_);
}

// A limit of 0 does not make the decoder succeed without looking: it still has to see a complete
// empty stream, with or without a marker.
TEST_F(DecoderLimit, SizeZeroNeedsTheEmptyStream) {
  Settings plain, marked;
  marked.end_marker = true;
  for (const Settings &settings : {plain, marked}) {
    Encoded empty = encode_raw("", settings);
    Decoded d = decode_raw(empty.properties, empty.stream, 0);
    EXPECT_EQ(d.result, S_OK);
    EXPECT_EQ(d.data, "");
    // The empty stream cut short is not one.
    d = decode_raw(empty.properties, empty.stream.substr(0, 4), 0);
    EXPECT_EQ(d.result, S_FALSE);
  }
  for (const Encoded *e : {plain_, marked_}) {
    CMyComPtr<MemoryInStream> in(new MemoryInStream(e->stream));
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    uint64_t limit = 0;
    EXPECT_EQ(decode_raw(e->properties, in, out, &limit), S_FALSE);
    // Counts calls, not bytes, so even a Write of length 0 would fail the test.
    EXPECT_EQ(out->write_calls(), 0u);
  }
}

// Reads of one byte split the input between any two bytes, so the decoder has to keep its state
// across Reads and must not take a short Read for the end.
TEST_F(DecoderLimit, InputInSmallPieces) {
  for (size_t chunk : {1, 7, 4096}) {
    CMyComPtr<MemoryInStream> in(new MemoryInStream(marked_->stream));
    in->chunk = chunk;
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    uint64_t limit = kNoLimit;
    EXPECT_EQ(decode_raw(marked_->properties, in, out, &limit), S_OK) << chunk;
    EXPECT_TRUE(out->data() == *data_) << chunk;
  }
}

TEST_F(DecoderLimit, CorruptStreamIsFalse) {
  // A raw stream starts with a zero byte; anything else is not a stream.
  std::string corrupt = plain_->stream;
  // Only the first byte is changed, so the rejection must come from the check of the start and
  // happen before any output.
  corrupt[0] = '\x80';
  Decoded d = decode_raw(plain_->properties, corrupt, data_->size());
  EXPECT_EQ(d.result, S_FALSE);
  EXPECT_EQ(d.data, "");
  // Bytes that are not a stream at all.
  d = decode_raw(plain_->properties, std::string(4096, '\xFF'), kNoLimit);
  EXPECT_EQ(d.result, S_FALSE);
}

// ---------------------------------------------------------------------------
// Writing: short writes, writes that store nothing, failing writes

TEST_F(DecoderLimit, ShortWritesAreRepeated) {
  for (size_t k : {1, 7, 65536}) {
    CMyComPtr<MemoryInStream> in(new MemoryInStream(plain_->stream));
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    out->max_write = k;
    uint64_t limit = data_->size();
    EXPECT_EQ(decode_raw(plain_->properties, in, out, &limit), S_OK) << k;
    EXPECT_TRUE(out->data() == *data_) << k;
    // No Write can take more than k bytes, so fewer calls than this would mean that the cap was
    // not in effect.
    EXPECT_GE(out->write_calls(), data_->size() / k) << k;
  }
}

// The sizes of the Writes must not influence the coding, so the bytes are compared with an
// uncapped run and not merely decoded.
TEST(EncoderWrites, ShortWritesAreRepeated) {
  std::string data = sample_text(100000) + random_bytes(10000, 2);
  Encoded reference = encode_raw(data);
  for (size_t k : {1, 3, 1000}) {
    CEncoder encoder;
    configure(encoder, Settings());
    CMyComPtr<MemoryInStream> in(new MemoryInStream(data));
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    out->max_write = k;
    EXPECT_EQ(encoder.Code(in, out, nullptr, nullptr, nullptr), S_OK) << k;
    EXPECT_TRUE(out->data() == reference.stream) << k;
    EXPECT_GE(out->write_calls(), reference.stream.size() / k) << k;
  }
}

TEST(EncoderWrites, WriteOfNothingIsAFailure) {
  std::string data = sample_text(50000);
  for (size_t after : {size_t{0}, size_t{1}, size_t{100}}) {
    CEncoder encoder;
    configure(encoder, Settings());
    CMyComPtr<MemoryInStream> in(new MemoryInStream(data));
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    out->stall_after = after;
    HRESULT r = encoder.Code(in, out, nullptr, nullptr, nullptr);
    EXPECT_NE(r, S_OK) << after;
    // S_FALSE is the decoder's verdict on bad input, so a fault on the output side must not be
    // reported with it.
    EXPECT_NE(r, S_FALSE) << after;
    EXPECT_EQ(out->data().size(), after);
    // Bounds the number of attempts: without it, a loop that waits for progress on a stream that
    // never makes any would hang the test instead of failing it.
    EXPECT_LE(out->write_calls(), 3u) << after;
  }
}

// The decoder's side of the same rule: the input is sound, so a result of S_FALSE would put the
// blame on the wrong stream.
TEST_F(DecoderLimit, WriteOfNothingIsAFailure) {
  for (size_t after : {size_t{0}, size_t{100}}) {
    CMyComPtr<MemoryInStream> in(new MemoryInStream(plain_->stream));
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    out->stall_after = after;
    uint64_t limit = data_->size();
    HRESULT r = decode_raw(plain_->properties, in, out, &limit);
    EXPECT_NE(r, S_OK) << after;
    EXPECT_NE(r, S_FALSE) << after;
    EXPECT_TRUE(out->data() == data_->substr(0, after));
    EXPECT_LE(out->write_calls(), 3u) << after;
  }
}

// Two codes are tried so that neither can be a constant of the encoder's own: the result must be
// the very value the stream returned.
TEST(EncoderWrites, FailingWriteReturnsTheStreamsCode) {
  std::string data = sample_text(60000) + random_bytes(30000, 9);
  Encoded reference = encode_raw(data);
  for (HRESULT code : {kStreamFailure, E_FAIL}) {
    for (size_t after : {size_t{0}, size_t{3}, reference.stream.size() / 2}) {
      CEncoder encoder;
      configure(encoder, Settings());
      CMyComPtr<MemoryInStream> in(new MemoryInStream(data));
      CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
      out->fail_after = after;
      out->fail_code = code;
      // Capped Writes make the encoder come back several times, so the later failures are met in
      // the middle of the output and after successful calls.
      out->max_write = 1000;
      EXPECT_EQ(encoder.Code(in, out, nullptr, nullptr, nullptr), code) << after;
      EXPECT_TRUE(out->data() == reference.stream.substr(0, after)) << after;
      // After an error the encoder must not write again, not even to flush what it still holds.
      EXPECT_EQ(out->failed_writes(), 1u);
    }
  }
}

TEST_F(DecoderLimit, FailingWriteReturnsTheStreamsCodeAfterWhatItTook) {
  for (HRESULT code : {kStreamFailure, E_FAIL}) {
    // The last position lets all but one byte through, so the failure comes at the very end of the
    // output, when decoding itself is nearly done.
    for (size_t after : {size_t{0}, size_t{1000}, data_->size() - 1}) {
      CMyComPtr<MemoryInStream> in(new MemoryInStream(marked_->stream));
      CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
      out->fail_after = after;
      out->fail_code = code;
      uint64_t limit = kNoLimit;
      EXPECT_EQ(decode_raw(marked_->properties, in, out, &limit), code) << after;
      EXPECT_TRUE(out->data() == data_->substr(0, after)) << after;
    }
  }
}

// ---------------------------------------------------------------------------
// Reading: failing reads

TEST(EncoderReads, FailingReadReturnsTheStreamsCode) {
  std::string data = sample_text(100000);
  for (HRESULT code : {kStreamFailure, E_FAIL}) {
    // Failure on the first Read, after a single byte, and well into the data. A read error must
    // not be taken for the end of input, which would give a valid but shortened stream and S_OK.
    for (size_t after : {size_t{0}, size_t{1}, size_t{50000}}) {
      CEncoder encoder;
      configure(encoder, Settings());
      CMyComPtr<MemoryInStream> in(new MemoryInStream(data));
      in->fail_after = after;
      in->fail_code = code;
      in->chunk = 4096;
      CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
      EXPECT_EQ(encoder.Code(in, out, nullptr, nullptr, nullptr), code) << after;
      // One failed Read is enough: the encoder has to stop asking and not try the stream again.
      EXPECT_EQ(in->failed_reads(), 1u);
    }
  }
}

// Checks that the result decodes to the input, but does not require the same bytes as with large
// Reads.
TEST(EncoderReads, InputInSmallPieces) {
  std::string data = sample_text(20000) + random_bytes(2000, 4);
  for (size_t chunk : {1, 5, 4096}) {
    CEncoder encoder;
    configure(encoder, Settings());
    std::string properties = properties_of(encoder);
    CMyComPtr<MemoryInStream> in(new MemoryInStream(data));
    in->chunk = chunk;
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    ASSERT_EQ(encoder.Code(in, out, nullptr, nullptr, nullptr), S_OK) << chunk;
    Decoded d = decode_raw(properties, out->data(), data.size());
    EXPECT_EQ(d.result, S_OK) << chunk;
    EXPECT_TRUE(d.data == data) << chunk;
  }
}

TEST_F(DecoderLimit, FailingReadReturnsTheStreamsCodeAfterWritingWhatItDecoded) {
  for (HRESULT code : {kStreamFailure, E_FAIL}) {
    // The last position withholds only the final byte of the stream, so the failure comes when
    // nearly all of the data has been decoded.
    for (size_t after : {size_t{0}, plain_->stream.size() / 3, plain_->stream.size() - 1}) {
      CMyComPtr<MemoryInStream> in(new MemoryInStream(plain_->stream));
      in->fail_after = after;
      in->fail_code = code;
      CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
      uint64_t limit = data_->size();
      EXPECT_EQ(decode_raw(plain_->properties, in, out, &limit), code) << after;
      EXPECT_TRUE(is_prefix(out->data(), *data_)) << after;
      // With no input at all nothing can be decoded, and the strict comparison below could not
      // hold.
      if (after > 0) {
        // At least half of the proportional share must have come out: with a third of the stream
        // read, more than a sixth of the data. Multiplying before dividing keeps the integer
        // arithmetic from rounding the share down to nothing.
        EXPECT_GT(out->data().size(), data_->size() * after / plain_->stream.size() / 2)
            << after;
      }
    }
  }
}

// More than one output buffer's worth decoded before the input gives out.
TEST(DecoderFailure, LongPrefixIsWrittenBeforeTheFailure) {
  // 3 MiB of text, of which more than 1.5 MiB must come out although the input stops at three
  // quarters.
  std::string data = sample_text(3u << 20);
  Settings s;
  s.algorithm = 0;
  s.match_finder = L"hc4";
  Encoded e = encode_raw(data, s);
  Decoded d = decode_raw(e.properties, e.stream.substr(0, e.stream.size() * 3 / 4), data.size());
  EXPECT_EQ(d.result, S_FALSE);
  EXPECT_TRUE(is_prefix(d.data, data));
  EXPECT_GT(d.data.size(), data.size() / 2);
}

// ---------------------------------------------------------------------------
// Modes, match finders and the input size hint

TEST(EncoderRoundTrip, EveryMatchFinderAndMode) {
  std::string data = sample_text(40000) + random_bytes(4000, 8) + sample_text(10000);
  std::string fast_stream, normal_stream;
  // Loops over the table of names itself, so a finder added there is covered without a change
  // here.
  for (const match_finder_name &offered : kMatchFinderNames) {
    const wchar_t *finder = offered.name;
    for (uint32_t algorithm : {0u, 1u, 2u, 7u}) {
      for (bool marker : {false, true}) {
        SCOPED_TRACE(narrow(finder) + " mode " + std::to_string(algorithm) + " marker " +
                     std::to_string(marker));
        Settings s;
        s.match_finder = finder;
        s.algorithm = algorithm;
        s.end_marker = marker;
        // Mode 7 runs with the upper bound of 273 and the others with a low value of 5, so both
        // short and long settings are coded.
        s.fast_bytes = algorithm == 7 ? 273 : 5;
        Encoded e = encode_raw(data, s);
        // A round trip alone would also succeed with an encoder that found no matches, so the size
        // shows that the match finder did its work.
        EXPECT_LT(e.stream.size(), data.size() / 2);
        // Without a marker the decoder needs the size to stop, and with one it is left to find the
        // end by itself.
        Decoded d = decode_raw(e.properties, e.stream, marker ? kNoLimit : data.size());
        EXPECT_EQ(d.result, S_OK);
        EXPECT_TRUE(d.data == data);
      }
    }
  }
}

// Guards against the algorithm number being accepted and then ignored, which the round trips alone
// would not notice.
TEST(EncoderRoundTrip, FastModeDiffersFromNormalMode) {
  std::string data = sample_text(100000);
  Settings fast, normal;
  fast.algorithm = 0;
  normal.algorithm = 1;
  EXPECT_NE(encode_raw(data, fast).stream, encode_raw(data, normal).stream);
}

// The table accepts lc up to 8 and lp up to 4 one by one, but the library codes
// only lc + lp up to 4: such a pair must fail before any byte is written rather
// than give a stream that nothing can decode.
TEST(EncoderRoundTrip, LiteralBitsAboveFourFailBeforeAnyByte) {
  // The first three pairs pass the single ranges but add up to 5, 5 and 12. The last has an lp of
  // 5, outside its own range of 0 to 4, and is refused when set.
  struct {
    uint32_t lc, lp;
  } pairs[] = {{5, 0}, {4, 1}, {8, 4}, {0, 5}};
  for (const auto &p : pairs) {
    SCOPED_TRACE(std::to_string(p.lc) + " " + std::to_string(p.lp));
    CEncoder encoder;
    const PROPID ids[2] = {NCoderPropID::kLitContextBits, NCoderPropID::kLitPosBits};
    const PROPVARIANT values[2] = {ui4(p.lc), ui4(p.lp)};
    // Refusal at this point is as good as failure in Code, since nothing has been written yet.
    if (encoder.SetCoderProperties(ids, values, 2) != S_OK)
      continue;
    CMyComPtr<MemoryInStream> in(new MemoryInStream("some input"));
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    EXPECT_NE(encoder.Code(in, out, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(out->data(), "");
  }
}

TEST(EncoderRoundTrip, TinyDictionaries) {
  std::string data = sample_text(30000);
  // The first two lie below the floor of 4096 that the header states, and 5000 is no power of two.
  // The encoder must not refer further back than the window the decoder sets up from that header.
  for (uint32_t dictionary : {1u, 4095u, 4096u, 5000u}) {
    Settings s;
    s.dictionary = dictionary;
    Encoded e = encode_raw(data, s);
    Decoded d = decode_raw(e.properties, e.stream, data.size());
    EXPECT_EQ(d.result, S_OK) << dictionary;
    EXPECT_TRUE(d.data == data) << dictionary;
  }
}

TEST(EncoderSizeHint, StreamIsValidWhateverTheInput) {
  std::string big = sample_text(120000) + random_bytes(20000, 6);
  // Pairs a promised size with the real one: too small, exact, far too large, and nothing at all
  // on either side. The hint is advice only and must not cut the input short or be demanded of it.
  struct Case {
    uint64_t hint;
    size_t size;
  } cases[] = {
      {0, 5000},           {10, big.size()}, {4096, big.size()}, {100000, big.size()},
      {big.size(), big.size()}, {1u << 30, 100}, {UINT64_MAX - 1, 3000}, {5000, 0},
      {0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.hint) + " for " + std::to_string(c.size));
    std::string data = big.substr(0, c.size);
    for (bool marker : {false, true}) {
      CEncoder encoder;
      Settings s;
      s.dictionary = 1u << 20;
      s.end_marker = marker;
      configure(encoder, s);
      // Set after the properties and before Code, so the hint is in place both when the header is
      // written and when the coding starts.
      encoder.SetInputSizeHint(c.hint);
      std::string properties = properties_of(encoder);
      // The header names the configured dictionary, whatever the hint.
      EXPECT_EQ(hex(properties), "5D 00 00 10 00");
      CMyComPtr<MemoryInStream> in(new MemoryInStream(data));
      CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
      ASSERT_EQ(encoder.Code(in, out, nullptr, nullptr, nullptr), S_OK);
      Decoded d = decode_raw(properties, out->data(), marker ? kNoLimit : data.size());
      EXPECT_EQ(d.result, S_OK);
      EXPECT_TRUE(d.data == data);
    }
  }
}

// ---------------------------------------------------------------------------
// Memory failures, in a child with a small address space

TEST(MemoryFailure, EncoderTablesThatDoNotFit) {
#ifdef VIZI_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
  // The body runs in a child process, where a failed gtest check would not reach this one. It
  // therefore uses no EXPECT and hands back a single bool.
  EXPECT_TRUE(testing_support::in_small_address_space([] {
    CEncoder encoder;
    PROPID id = NCoderPropID::kDictionarySize;
    // 256 MiB is within the accepted range, so setting it must succeed and the shortage must show
    // up in Code, when the tables are needed.
    PROPVARIANT value = ui4(1u << 28);
    if (encoder.SetCoderProperties(&id, &value, 1) != S_OK)
      return false;
    CMyComPtr<MemoryInStream> in(new MemoryInStream("abc"));
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    HRESULT r = encoder.Code(in, out, nullptr, nullptr, nullptr);
    // Both conditions count: the error must be reported as lack of memory, and it must come before
    // the first byte of output.
    return r == E_OUTOFMEMORY && out->data().empty();
  })) << "expected E_OUTOFMEMORY with nothing written";
}

// A window that cannot be had is E_OUTOFMEMORY, with nothing written: from
// SetDecoderProperties2 on an engine that takes the dictionary's window at
// once (the library's), from Code on one that takes it when the stream's size
// is known (the own one, for a stream without a stored size here).
TEST(MemoryFailure, DecoderWindowThatDoesNotFit) {
#ifdef VIZI_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
  EXPECT_TRUE(testing_support::in_small_address_space([] {
    // Valid properties (93 is lc 3, lp 0, pb 2) with the largest dictionary the four bytes can
    // state, just under 4 GiB.
    const uint8_t properties[5] = {93, 0xFF, 0xFF, 0xFF, 0xFF};
    CDecoder decoder;
    HRESULT set = decoder.SetDecoderProperties2(properties, 5);
    // Refusing already here is right only if the reason given is memory, as the properties
    // themselves are valid.
    if (set != S_OK)
      return set == E_OUTOFMEMORY;
    CMyComPtr<MemoryInStream> in(new MemoryInStream(std::string(64, '\0')));
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    const uint64_t unknown = UINT64_MAX;
    return decoder.Code(in, out, nullptr, &unknown, nullptr) == E_OUTOFMEMORY &&
           out->data().empty();
  })) << "expected E_OUTOFMEMORY";
}

// ---------------------------------------------------------------------------
// The stream classes over descriptors

struct Pipe {
  // -1 marks an end that is closed or was never opened. The object owns its two descriptors and
  // closes what is left of them when it goes.
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // Resetting to -1 matters: the destructor closes again, and by then the number could belong to
  // another open file.
  void close_read() {
    if (read_end >= 0)
      ::close(read_end);
    read_end = -1;
  }
  // A reader sees the end of the data only once all copies of the write end are closed, so a
  // duplicate still held elsewhere delays it.
  void close_write() {
    if (write_end >= 0)
      ::close(write_end);
    write_end = -1;
  }
};

// F_GETFD only queries the descriptor's flags, so the check changes nothing and cannot block.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileStreams, InFileReadIsOneSystemRead) {
  Pipe p;
  ASSERT_GE(p.read_end, 0);
  ASSERT_EQ(::write(p.write_end, "abc", 3), 3);
  CMyComPtr<CInFileStream> in(new CInFileStream);
  // The stream closes what is attached to it, so it gets a duplicate and the Pipe keeps its own
  // descriptor.
  in->Attach(::dup(p.read_end));
  char buffer[16];
  // 77 is a count that none of these reads can produce, so a call that forgot to set it would be
  // noticed.
  uint32_t got = 77;
  // Only what the pipe holds, without waiting for more.
  EXPECT_EQ(in->Read(buffer, sizeof buffer, &got), S_OK);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  ASSERT_EQ(::write(p.write_end, "defg", 4), 4);
  // The count is optional. This Read takes "de", and the next one finds "fg", so a small buffer
  // loses nothing.
  EXPECT_EQ(in->Read(buffer, 2, nullptr), S_OK);
  EXPECT_EQ(in->Read(buffer, sizeof buffer, &got), S_OK);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(buffer, 2), "fg");
  p.close_write();
  got = 77;
  // With the only write end closed, the end of input is a success with a count of 0, not an error.
  EXPECT_EQ(in->Read(buffer, sizeof buffer, &got), S_OK);
  EXPECT_EQ(got, 0u);
}

TEST(FileStreams, InFileReadFailure) {
  Pipe p;
  CMyComPtr<CInFileStream> in(new CInFileStream);
  in->Attach(::dup(p.write_end)); // not readable
  char buffer[4];
  uint32_t got = 77;
  EXPECT_EQ(in->Read(buffer, sizeof buffer, &got), E_FAIL);
  // The count is set on failure as well, so a caller that looks at it first does not take old
  // bytes for new.
  EXPECT_EQ(got, 0u);
  // A stream with no descriptor attached fails in the ordinary way.
  CMyComPtr<CInFileStream> nothing(new CInFileStream);
  EXPECT_EQ(nothing->Read(buffer, sizeof buffer, nullptr), E_FAIL);
}

TEST(FileStreams, OutFileWrite) {
  Pipe p;
  CMyComPtr<COutFileStream> out(new COutFileStream);
  out->Attach(::dup(p.write_end));
  uint32_t put = 77;
  EXPECT_EQ(out->Write("hello", 5, &put), S_OK);
  EXPECT_EQ(put, 5u);
  EXPECT_EQ(out->Write("!", 1, nullptr), S_OK);
  char buffer[16];
  // A pipe keeps no boundaries between writes, so one read returns the 5 bytes and the 1 byte
  // together.
  EXPECT_EQ(::read(p.read_end, buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "hello!");

  CMyComPtr<COutFileStream> full(new COutFileStream);
  // This Linux device opens normally but fails writes for lack of space, which gives a write error
  // on a valid descriptor.
  full->Attach(::open("/dev/full", O_WRONLY));
  put = 77;
  EXPECT_EQ(full->Write("x", 1, &put), E_FAIL);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(full->Write("x", 1, nullptr), E_FAIL);

  CMyComPtr<COutFileStream> wrong(new COutFileStream);
  wrong->Attach(::dup(p.read_end)); // not writable
  put = 77;
  EXPECT_EQ(wrong->Write("x", 1, &put), E_FAIL);
  EXPECT_EQ(put, 0u);
}

TEST(FileStreams, OutFileClose) {
  Pipe p;
  CMyComPtr<COutFileStream> out(new COutFileStream);
  // The number is kept so that the test can ask the system about it after the stream has closed
  // it.
  int fd = ::dup(p.write_end);
  out->Attach(fd);
  EXPECT_EQ(out->Close(), S_OK);
  EXPECT_FALSE(is_open(fd));
  EXPECT_EQ(out->Close(), S_OK); // nothing open any more
  // After Close the stream holds no descriptor, and writing fails as on one that never had any.
  EXPECT_EQ(out->Write("x", 1, nullptr), E_FAIL);

  CMyComPtr<COutFileStream> gone(new COutFileStream);
  fd = ::dup(p.write_end);
  gone->Attach(fd);
  ::close(fd); // closed behind its back: its own close fails
  // The failed close is reported once. The stream lets go of the descriptor all the same, so the
  // next Close finds nothing to do and succeeds, and the number is not closed a second time.
  EXPECT_EQ(gone->Close(), E_FAIL);
  EXPECT_EQ(gone->Close(), S_OK);
}

TEST(FileStreams, ReleaseClosesTheDescriptor) {
  Pipe p;
  int in_fd = ::dup(p.read_end), out_fd = ::dup(p.write_end);
  {
    CMyComPtr<CInFileStream> in(new CInFileStream);
    in->Attach(in_fd);
    CMyComPtr<COutFileStream> out(new COutFileStream);
    out->Attach(out_fd);
    // A second reference to the same object, held through its interface. Releasing the first must
    // not close the descriptor; that happens when the last reference goes at the end of the block.
    CMyComPtr<ISequentialOutStream> second(out.get());
    out.Release();
    EXPECT_TRUE(is_open(out_fd)); // still held
    EXPECT_TRUE(is_open(in_fd));
  }
  EXPECT_FALSE(is_open(in_fd));
  EXPECT_FALSE(is_open(out_fd));
}

// The standard streams work on descriptors 0 and 1, so they are tried in a child
// whose descriptors can be replaced freely. Each check that fails sets a bit of
// the child's exit status.
int signal_pipe = -1;
// Globals, because a signal handler receives only the signal number and has no other way to learn
// which descriptor to use.
int drain_pipe = -1;
// Puts one byte into the pipe on which the interrupted Read waits, so the repeated read has
// something to return. write may be called from a signal handler.
void feed_on_alarm(int) {
  if (::write(signal_pipe, "x", 1) < 0) {
  }
}
// Makes room for the blocked Write, taking up to 32 * 4096 = 131072 bytes. The read end must be
// non-blocking by then, or the read that finds the pipe empty would wait inside the handler.
void drain_on_alarm(int) {
  char buffer[4096];
  for (int i = 0; i < 32; ++i)
    if (::read(drain_pipe, buffer, sizeof buffer) <= 0)
      break;
}

// Installs the handler before starting the timer, since SIGALRM would end the process by default.
// The timer fires once, after 50 ms, because its interval stays 0.
void alarm_soon(void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a blocked call returns EINTR
  ::sigaction(SIGALRM, &action, nullptr);
  struct itimerval timer;
  std::memset(&timer, 0, sizeof timer);
  timer.it_value.tv_usec = 50000;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

// Must run in a process that can be thrown away: it replaces descriptors 0 and 1 and the SIGALRM
// handler and does not restore them. The checks build on each other, so their order matters, and a
// failed set-up ends the run with 0x80.
int standard_stream_checks() {
  int failures = 0;
  char buffer[16];
  uint32_t count = 77;
  Pipe in_pipe, out_pipe;
  if (::dup2(in_pipe.read_end, 0) != 0 || ::dup2(out_pipe.write_end, 1) != 1)
    return 0x80;
  // From here on descriptor 1 is the only write end of this pipe, as standard output would be.
  out_pipe.close_write();

  CMyComPtr<CStdInFileStream> in(new CStdInFileStream);
  CMyComPtr<CStdOutFileStream> out(new CStdOutFileStream);
  if (::write(in_pipe.write_end, "abc", 3) != 3)
    return 0x80;
  if (in->Read(buffer, sizeof buffer, &count) != S_OK || count != 3)
    failures |= 0x01;
  // An interrupted read is repeated: the alarm's handler supplies the byte.
  signal_pipe = in_pipe.write_end;
  // The three bytes written before have been read, so the pipe is empty and the next Read blocks
  // until the alarm. The write end is still open, so it cannot see an end of input instead.
  alarm_soon(feed_on_alarm);
  count = 77;
  if (in->Read(buffer, sizeof buffer, &count) != S_OK || count != 1 || buffer[0] != 'x')
    failures |= 0x02;

  count = 77;
  if (out->Write("hello", 5, &count) != S_OK || count != 5)
    failures |= 0x04;
  if (::read(out_pipe.read_end, buffer, sizeof buffer) != 5)
    failures |= 0x04;
  // An interrupted write is repeated: fill the pipe, let the handler make room.
  ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
  // Descriptor 1 is non-blocking just for this loop, so that a full pipe ends it. It is made
  // blocking again afterwards, because the Write under test has to wait and be interrupted, not
  // fail at once.
  while (::write(1, buffer, 1) > 0) { // byte by byte, until not one more fits
  }
  ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) & ~O_NONBLOCK);
  ::fcntl(out_pipe.read_end, F_SETFL, ::fcntl(out_pipe.read_end, F_GETFL) | O_NONBLOCK);
  drain_pipe = out_pipe.read_end;
  alarm_soon(drain_on_alarm);
  count = 77;
  // Success here needs both steps: the alarm interrupts the blocked write, and the stream tries
  // again once the handler has emptied the pipe.
  if (out->Write("y", 1, &count) != S_OK || count != 1)
    failures |= 0x08;
  // Close leaves descriptor 1 open.
  if (out->Close() != S_OK || !is_open(1))
    failures |= 0x10;

  // Failures give E_FAIL and a count of 0.
  int write_only = ::open("/dev/null", O_WRONLY);
  int full = ::open("/dev/full", O_WRONLY);
  // Replaces the pipes under the same stream objects: reading from a write-only descriptor and
  // writing to the full device must both fail.
  if (write_only < 0 || full < 0 || ::dup2(write_only, 0) != 0 || ::dup2(full, 1) != 1)
    return 0x80;
  count = 77;
  if (in->Read(buffer, sizeof buffer, &count) != E_FAIL || count != 0)
    failures |= 0x20;
  count = 77;
  if (out->Write("z", 1, &count) != E_FAIL || count != 0)
    failures |= 0x40;
  // Unlike the file streams, these do not own their descriptors, so dropping the last reference
  // must leave 0 and 1 open.
  in.Release();
  out.Release();
  if (!is_open(0) || !is_open(1)) // released without closing them
    failures |= 0x10;
  return failures;
}

TEST(FileStreams, StandardInputAndOutput) {
  pid_t pid = ::fork();
  // _exit ends the child at once, without running exit handlers or flushing output buffers copied
  // from the parent, and the set of failed checks becomes its exit status.
  if (pid == 0)
    ::_exit(standard_stream_checks());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit status to decode, so that case is caught first.
  ASSERT_TRUE(WIFEXITED(status));
  // The eight flags from 0x01 to 0x80 just fill the 8 bits of an exit status, so a further check
  // would need another way to report.
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1 read, 2 interrupted read, 4 write, 8 interrupted write, 16 close, 32 read "
         "failure, 64 write failure, 128 set-up";
}

} // namespace
