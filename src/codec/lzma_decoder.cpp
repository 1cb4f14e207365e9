#include "codec/lzma_decoder.h"

#include "codec/buffer_sizes.h"

#include <cstring>
#include <new>

namespace NCompress {
namespace NLZMA {

namespace {

// lc, lp, pb and the dictionary size from the five properties bytes; false for
// what the library cannot decode.
bool read_properties(const uint8_t *data, uint32_t size, lzma_options_lzma &options) {
  if (size < 5 || data[0] >= 9 * 5 * 5)
    return false;
  std::memset(&options, 0, sizeof options);
  options.lc = data[0] % 9;
  options.lp = (data[0] / 9) % 5;
  options.pb = data[0] / 45;
  // The library decodes only lc + lp up to 4; refuse the rest before it is asked.
  if (options.lc + options.lp > LZMA_LCLP_MAX)
    return false;
  options.dict_size = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                      static_cast<uint32_t>(data[3]) << 16 |
                      static_cast<uint32_t>(data[4]) << 24;
  return true;
}

} // namespace

uint64_t CDecoder::MemoryUsage(const uint8_t *data, uint32_t size) {
  lzma_options_lzma options;
  if (!read_properties(data, size, options))
    return UINT64_MAX;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint64_t library = lzma_raw_decoder_memusage(filters);
  if (library == UINT64_MAX)
    return UINT64_MAX;
  return library + kCoderInBufferSize + kCoderOutBufferSize;
}

HRESULT CDecoder::SetDecoderProperties2(const uint8_t *data, uint32_t size) {
  lzma_options_lzma options;
  if (!read_properties(data, size, options))
    return E_INVALIDARG;

  if (!in_buffer_)
    in_buffer_.reset(new (std::nothrow) uint8_t[kCoderInBufferSize]);
  if (!out_buffer_)
    out_buffer_.reset(new (std::nothrow) uint8_t[kCoderOutBufferSize]);
  if (!in_buffer_ || !out_buffer_)
    return E_OUTOFMEMORY;

  // The stream closes at its end marker or wherever the caller's limit says;
  // the library's unknown-size form allows both.
  lzma_filter filters[2];
  filters[0].id = LZMA_FILTER_LZMA1;
  filters[0].options = &options;
  filters[1].id = LZMA_VLI_UNKNOWN;
  filters[1].options = nullptr;
  ready_ = false;
  lzma_ret ret = lzma_raw_decoder(&stream_.strm, filters);
  if (ret != LZMA_OK)
    return ret == LZMA_MEM_ERROR ? E_OUTOFMEMORY : E_INVALIDARG;
  ready_ = true;
  return S_OK;
}

HRESULT CDecoder::Code(ISequentialInStream *in, ISequentialOutStream *out, const uint64_t *,
                       const uint64_t *out_size, void *) {
  uint64_t remaining = out_size ? *out_size : UINT64_MAX;
  if (remaining == 0)
    return S_OK;
  if (!ready_)
    return E_FAIL;

  lzma_stream &strm = stream_.strm;
  uint8_t *out_buffer = out_buffer_.get();
  strm.avail_in = 0;
  bool input_ended = false;
  size_t pending = 0; // decoded bytes in out_buffer not yet written
  HRESULT outcome = S_OK;
  for (;;) {
    if (strm.avail_in == 0 && !input_ended) {
      uint32_t got = 0;
      HRESULT result = in->Read(in_buffer_.get(), kCoderInBufferSize, &got);
      if (result != S_OK) {
        outcome = result;
        break;
      }
      input_ended = got == 0;
      strm.next_in = in_buffer_.get();
      strm.avail_in = got;
    }
    size_t room = kCoderOutBufferSize - pending;
    if (room > remaining)
      room = static_cast<size_t>(remaining);
    strm.next_out = out_buffer + pending;
    strm.avail_out = room;
    lzma_ret ret = lzma_code(&strm, input_ended ? LZMA_FINISH : LZMA_RUN);
    size_t produced = room - strm.avail_out;
    pending += produced;
    remaining -= produced;

    bool done = ret == LZMA_STREAM_END || remaining == 0;
    if (ret != LZMA_OK && !done) {
      outcome = library_result(ret);
      if (outcome == S_OK)
        outcome = S_FALSE;
      break;
    }
    if (done || pending == kCoderOutBufferSize) {
      HRESULT result = WriteFully(out, out_buffer, pending);
      pending = 0;
      if (result != S_OK)
        return result;
    }
    if (done)
      return S_OK;
  }
  // Hand over what was decoded before the failure.
  if (pending > 0) {
    HRESULT result = WriteFully(out, out_buffer, pending);
    if (result != S_OK)
      return result;
  }
  return outcome;
}

} // namespace NLZMA
} // namespace NCompress
