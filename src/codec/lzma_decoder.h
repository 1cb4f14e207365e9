// The LZMA decoder as a coder object: configured from the five properties bytes
// of a .lzma header, then restoring one raw LZMA1 stream up to a size limit.
#pragma once

#include "codec/library_result.h"
#include "codec/streams.h"

#include <memory>

namespace NCompress {
namespace NLZMA {

class CDecoder {
public:
  CDecoder() = default;
  CDecoder(const CDecoder &) = delete;
  CDecoder &operator=(const CDecoder &) = delete;

  // Takes lc, lp, pb and the dictionary size and sets up the decoder with its
  // window. E_INVALIDARG for a properties byte of 225 or more, or lc + lp above
  // 4; E_OUTOFMEMORY when the window or buffers cannot be had.
  HRESULT SetDecoderProperties2(const uint8_t *data, uint32_t size);

  // The codec memory a decoder for these five properties bytes takes: the
  // library's window and tables (as it reports them) and the coder's buffers.
  // UINT64_MAX for properties that SetDecoderProperties2 refuses.
  static uint64_t MemoryUsage(const uint8_t *data, uint32_t size);

  // Decodes until *out_size bytes are out (no limit when out_size is null) or
  // the end marker is decoded: S_OK. S_FALSE when the data is corrupt or the
  // input ends first; a stream's own code when a Read or Write fails. What was
  // decoded before a failure has been written out.
  HRESULT Code(ISequentialInStream *in, ISequentialOutStream *out, const uint64_t *in_size,
               const uint64_t *out_size, void *progress);

private:
  LibraryStream stream_;
  bool ready_ = false;
  std::unique_ptr<uint8_t[]> in_buffer_;
  std::unique_ptr<uint8_t[]> out_buffer_;
};

} // namespace NLZMA
} // namespace NCompress
