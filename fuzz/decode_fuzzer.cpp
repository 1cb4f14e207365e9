// libFuzzer target for the decoding path: the whole of lzma::decode (headers,
// properties, size fields, raw streams, what follows a stream) over in-memory
// streams, checked against the decoder object driven stream by stream.
//
// The work per input is bounded so that a tiny input that claims a huge size
// cannot run for long: the output streams fail once more than kOutputLimit
// bytes have arrived, and the dictionary size of every header met is lowered to
// kDictionaryLimit before that stream is decoded. The window is allocated at
// whatever size a header names: a few GiB are reported by libFuzzer as running
// out of memory, and even the presets' 8 to 32 MiB make each run cost more in
// AddressSanitizer's bookkeeping than in decoding. A smaller window only makes
// long distances invalid, which the decoder must reject like any other damage.
//
// Checked besides the sanitizers:
// - no stream yields more than its stored size, and a stream that decodes
//   without error yields exactly that size;
// - lzma::decode gives the same bytes and the same outcome as the decoder
//   object driven header by header, and its figures add up.

#include "fuzz_streams.h"
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "support/memory_streams.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kOutputLimit = 4u << 20;
constexpr uint32_t kDictionaryLimit = 1u << 20; // 1 MiB
// After the first 13 bytes the input is handed over in pieces of this size,
// so that the decoder also meets input that arrives in several reads and
// headers that are split between reads.
constexpr uint32_t kReadPiece = 61;

// `size` bytes at `data`, after the first `whole` in pieces of `piece`.
ISequentialInStream *piece_reader(const uint8_t *data, size_t size, size_t piece, size_t whole) {
  auto *reader =
      new testing_support::MemoryInStream(std::string(reinterpret_cast<const char *>(data), size));
  reader->chunk = piece;
  reader->chunk_from = whole;
  return reader;
}

uint32_t dictionary_of(const uint8_t *header) {
  return static_cast<uint32_t>(header[1]) | static_cast<uint32_t>(header[2]) << 8 |
         static_cast<uint32_t>(header[3]) << 16 | static_cast<uint32_t>(header[4]) << 24;
}

void limit_dictionary(uint8_t *header) {
  if (dictionary_of(header) > kDictionaryLimit)
    for (int i = 0; i < 4; ++i)
      header[1 + i] = static_cast<uint8_t>(kDictionaryLimit >> (8 * i));
}

uint64_t stored_size_of(const uint8_t *header) {
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i)
    size |= static_cast<uint64_t>(header[5 + i]) << (8 * i);
  return size;
}

// The file as the decoder object sees it, stream by stream; the dictionaries
// of the headers met are lowered in `file` on the way.
struct Walk {
  bool ok = true;
  std::string out;
  uint64_t streams = 0;
  uint64_t in_bytes = 0;
};

Walk walk(std::vector<uint8_t> &file) {
  Walk w;
  if (file.size() < 13) {
    if (file.size() >= 5)
      limit_dictionary(file.data());
    w.ok = false;
    return w;
  }
  NCompress::NLZMA::CDecoder decoder;
  size_t offset = 0;
  for (;;) {
    uint8_t *header = file.data() + offset;
    limit_dictionary(header);
    if (offset == 0 && std::memcmp(header, "\xFF" "LZMA", 5) == 0) {
      w.ok = false;
      return w;
    }
    if (decoder.SetDecoderProperties2(header, 5) != S_OK) {
      w.ok = false;
      return w;
    }
    uint64_t size = stored_size_of(header);
    CMyComPtr<ISequentialInStream> in(piece_reader(header + 13, file.size() - offset - 13, 0, 0));
    auto *sink = new FuzzOutStream(kOutputLimit);
    CMyComPtr<ISequentialOutStream> out(sink);
    HRESULT r = decoder.Code(in, out, nullptr, &size, nullptr);
    // Never more than the stored size; exactly that on success.
    if (sink->data().size() > size || decoder.OutputProcessed() != sink->data().size())
      std::abort();
    if (r == S_OK && size != UINT64_MAX && sink->data().size() != size)
      std::abort();
    w.out += sink->data();
    if (r != S_OK || w.out.size() > kOutputLimit) {
      w.ok = false;
      return w;
    }
    w.streams += 1;
    w.in_bytes += 13 + decoder.InputProcessed();
    offset += 13 + decoder.InputProcessed();
    if (file.size() - offset < 13 || !lzma::plausible_header(file.data() + offset))
      return w;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  Walk expected = walk(file);

  CMyComPtr<ISequentialInStream> in(piece_reader(file.data(), file.size(), kReadPiece, 13));
  auto *sink = new FuzzOutStream(kOutputLimit);
  CMyComPtr<ISequentialOutStream> out(sink);
  auto decoder = std::make_unique<NCompress::NLZMA::CDecoder>();
  bool ok = true;
  lzma::decode_summary summary;
  try {
    summary = lzma::decode(decoder.get(), in, out);
  } catch (const lzma::Exception &) {
    ok = false;
  }
  // The walk and decode agree on the outcome and on every byte; decode's
  // figures describe what it did. (A walk that stopped at the output limit
  // may have decoded less than decode before failing.)
  if (ok != expected.ok)
    std::abort();
  if (ok && (sink->data() != expected.out || summary.streams != expected.streams ||
             summary.in_bytes != expected.in_bytes || summary.out_bytes != expected.out.size()))
    std::abort();
  if (!ok && sink->data().size() <= kOutputLimit &&
      sink->data().compare(0, expected.out.size(), expected.out) != 0 &&
      expected.out.compare(0, sink->data().size(), sink->data()) != 0)
    std::abort();
  return 0;
}
