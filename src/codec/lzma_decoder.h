// The LZMA decoder as a coder object: configured from the five properties bytes
// of a .lzma header, then restoring one raw LZMA1 stream per Code call, which
// ends exactly where the stream ends.
#pragma once

#include "codec/decoder_engine.h"
#include "codec/streams.h"

#include <cstddef>
#include <memory>

namespace NCompress {
namespace NLZMA {

class CDecoder {
public:
  CDecoder() = default;
  CDecoder(const CDecoder &) = delete;
  CDecoder &operator=(const CDecoder &) = delete;

  // Takes lc, lp, pb and the dictionary size and sets up the decoding engine
  // (kept when the properties are those of the last call): the own one,
  // whose window follows in Code once the stored size is known, or, where
  // engine_choice.h picks it for lc + lp up to 4, the library's with its
  // window. E_INVALIDARG for a
  // properties byte of 225 or more; E_OUTOFMEMORY when the window, tables or
  // buffers cannot be had.
  HRESULT SetDecoderProperties2(const uint8_t *data, uint32_t size);

  // The codec memory a decoder for these five properties bytes takes: the
  // engine's window and tables (as the library reports them, or for the own
  // engine its whole window and tables) and the coder's buffers. UINT64_MAX
  // for properties that SetDecoderProperties2 refuses.
  static uint64_t MemoryUsage(const uint8_t *data, uint32_t size);

  // Decodes one stream. With *out_size not all ones, the stream must hold
  // exactly that many bytes (an end marker may follow right there); with all
  // ones, or out_size null, it ends at its end marker. S_OK at the stream's
  // end; S_FALSE when the data is corrupt, goes on past the size, ends before
  // it, or the input ends first; a stream's own code when a Read or Write
  // fails (a Write that stores nothing gives E_FAIL); E_OUTOFMEMORY when the
  // engine cannot be started. Whatever was decoded before a failure has been
  // written out, as far as the output takes it.
  HRESULT Code(ISequentialInStream *in, ISequentialOutStream *out, const uint64_t *in_size,
               const uint64_t *out_size, void *progress);

  // The bytes the last Code read from its input past the stream's end, which
  // belong to whatever follows the stream; valid until the next call of this
  // object. Empty after a failure.
  const uint8_t *UnconsumedData() const { return unconsumed_data_; }
  size_t UnconsumedSize() const { return unconsumed_size_; }

  // Bytes of the raw stream that the last Code consumed, and decoded bytes it
  // wrote out.
  uint64_t InputProcessed() const { return consumed_; }
  uint64_t OutputProcessed() const { return written_; }

private:
  HRESULT WriteOut(ISequentialOutStream *out, size_t &pending);
  HRESULT Refill(ISequentialInStream *in, engine_buffers &buffers, size_t wanted,
                 bool &input_ended);

  lzma1_properties properties_;
  std::unique_ptr<DecoderEngine> engine_;
  std::unique_ptr<uint8_t[]> in_buffer_;
  std::unique_ptr<uint8_t[]> out_buffer_;
  const uint8_t *unconsumed_data_ = nullptr;
  size_t unconsumed_size_ = 0;
  uint64_t consumed_ = 0;
  uint64_t written_ = 0;
};

} // namespace NLZMA
} // namespace NCompress
