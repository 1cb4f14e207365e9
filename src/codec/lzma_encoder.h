// The LZMA encoder as a coder object: settings by property, the five properties
// bytes of a .lzma header, and one raw LZMA1 stream per Code call.
#pragma once

#include "codec/streams.h"

#include <lzma.h>

namespace NCompress {
namespace NLZMA {

// The largest dictionary the encoder takes: 1536 MiB, beyond which the
// library's match finders cannot index.
constexpr uint32_t kLargestDictionary = 3u << 29;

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

  // Compresses everything `in` delivers until a Read gives 0 bytes. Sizes and
  // progress are not used and may be null. The compressed bytes made from one
  // Read are written out before the next Read, so that what was read is never
  // far ahead of what was written. E_OUTOFMEMORY when the library cannot get
  // its tables; a stream's own code when a Read or Write fails.
  HRESULT Code(ISequentialInStream *in, ISequentialOutStream *out, const uint64_t *in_size,
               const uint64_t *out_size, void *progress);

  // The codec memory a Code call takes with the current settings and size
  // hint: the library's tables (as it reports them) and the coder's buffers.
  // UINT64_MAX when the library would refuse the settings.
  uint64_t MemoryUsage() const;

private:
  uint32_t window_size() const;
  uint32_t coding_window() const;
  // The library's settings for one Code call; filters[0] points at options.
  void library_filters(lzma_options_lzma &options, lzma_filter (&filters)[2]) const;

  uint32_t dictionary_size_ = 1u << 22;
  uint32_t lc_ = 3, lp_ = 0, pb_ = 2;
  uint32_t fast_bytes_ = 32;
  uint32_t depth_ = 0;  // 0: the library's choice
  lzma_match_finder match_finder_ = LZMA_MF_BT4;
  lzma_mode mode_ = LZMA_MODE_NORMAL;
  bool end_marker_ = false;
  uint64_t size_hint_ = UINT64_MAX;
};

} // namespace NLZMA
} // namespace NCompress
