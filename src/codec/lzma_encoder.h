// The LZMA encoder as a coder object: settings by property, the five properties
// bytes of a .lzma header, and one raw LZMA1 stream per Code call.
#pragma once

#include "codec/engine_choice.h"
#include "codec/lzma1_encoder.h"
#include "codec/streams.h"

#include <lzma.h>

#include <optional>

namespace NCompress {
namespace NLZMA {

// The largest dictionary the encoder takes: 1536 MiB, beyond which the
// library's match finders cannot index.
constexpr uint32_t kLargestDictionary = 3u << 29;

// The largest window the own engine codes with: its blocks are four windows
// long and a block's items are held until it is coded, so beyond this its
// memory would be far above the library's. Larger windows go to the library.
constexpr uint32_t kOwnLargestWindow = 1u << 26;

class CEncoder {
public:
  CEncoder() = default;
  CEncoder(const CEncoder &) = delete;
  CEncoder &operator=(const CEncoder &) = delete;

  // Applies the properties in array order. S_OK when every one is accepted,
  // E_INVALIDARG at the first identifier, type or value that is not.
  HRESULT SetCoderProperties(const PROPID *ids, const PROPVARIANT *values, uint32_t count);

  // Writes the properties byte and the dictionary size really used (at least the
  // library's smallest window), five bytes in all.
  HRESULT WriteCoderProperties(ISequentialOutStream *out);

  // The number of bytes the input will have, when the caller knows it. Below the
  // dictionary size the encoder then works with a window just large enough for
  // the input, which saves setting up the preset's tables for small files; the
  // header still names the configured dictionary, which is at least as large.
  void SetInputSizeHint(uint64_t size) { size_hint_ = size; }

  // The five properties bytes of the stream that Code writes, with the window
  // Code really uses (smaller than the header's for a small size hint): what
  // a decoder needs that follows the stream as it is written, and no more.
  void CodingProperties(uint8_t (&properties)[5]) const;

  // The engine Code is to use (the program's choice for the settings,
  // program_encoding_engine, when none is set). Either writes a stream every
  // decoder reads.
  void SetEngine(encoding_engine engine) { engine_ = engine; }
  // The threads the own engine may parse on (at least 1). The stream is the
  // same for every number; the library's engine uses one.
  void SetThreads(uint32_t threads) { threads_ = threads < 1 ? 1 : threads; }
  // The engine Code uses with the current settings: the one set (or the
  // program's choice for them), except that a window above
  // kOwnLargestWindow goes to the library's.
  encoding_engine Engine() const;

  // Compresses everything `in` delivers until a Read gives 0 bytes. Sizes and
  // progress are not used and may be null. On the library's engine the
  // compressed bytes made from one Read are written out before the next
  // Read; the own engine reads a block (block_size in lzma1_encoder.h) for
  // each parsing thread and one more ahead of what it has written, and
  // writes each block's bytes as it codes them (on one thread with a size
  // hint it reads only a little ahead of what it codes, and writes out at
  // least once a MiB of input). E_OUTOFMEMORY when the tables
  // or buffers cannot be had; a stream's own code when a Read or Write fails;
  // E_FAIL for a fault of the own engine's parse.
  HRESULT Code(ISequentialInStream *in, ISequentialOutStream *out, const uint64_t *in_size,
               const uint64_t *out_size, void *progress);

  // The codec memory a Code call takes with the current settings, size hint,
  // engine and threads: the library's tables (as it reports them) and the
  // coder's buffers; or the own engine's blocks, items, finders and model,
  // and once more the input it reads ahead (which a verifier keeps until it
  // has decoded it). UINT64_MAX when the library would refuse the settings.
  uint64_t MemoryUsage() const;

private:
  uint32_t window_size() const;
  uint32_t coding_window() const;
  // The library's settings for one Code call; filters[0] points at options.
  void library_filters(lzma_options_lzma &options, lzma_filter (&filters)[2]) const;
  lzma1::encoder_settings OwnSettings() const;
  HRESULT CodeWithLibrary(ISequentialInStream *in, ISequentialOutStream *out);

  uint32_t dictionary_size_ = 1u << 22;
  uint32_t lc_ = 3, lp_ = 0, pb_ = 2;
  uint32_t fast_bytes_ = 32;
  uint32_t depth_ = 0;  // 0: the library's choice
  lzma_match_finder match_finder_ = LZMA_MF_BT4;
  lzma_mode mode_ = LZMA_MODE_NORMAL;
  bool end_marker_ = false;
  uint64_t size_hint_ = UINT64_MAX;
  std::optional<encoding_engine> engine_; // none: the program's choice
  uint32_t threads_ = 1;
};

} // namespace NLZMA
} // namespace NCompress
