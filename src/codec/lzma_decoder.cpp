#include "codec/lzma_decoder.h"

#include "codec/buffer_sizes.h"
#include "codec/library_engine.h"
#include "codec/lzma1_engine.h"

#include <new>

namespace NCompress {
namespace NLZMA {
namespace {

bool same_properties(const lzma1_properties &a, const lzma1_properties &b) {
  return a.lc == b.lc && a.lp == b.lp && a.pb == b.pb && a.dictionary_size == b.dictionary_size;
}

} // namespace

HRESULT CDecoder::SetDecoderProperties2(const uint8_t *data, uint32_t size) {
  lzma1_properties wanted;
  if (size < 5 || !read_lzma1_properties(data, &wanted))
    return E_INVALIDARG;

  if (!in_buffer_)
    in_buffer_.reset(new (std::nothrow) uint8_t[kCoderInBufferSize]);
  if (!out_buffer_)
    out_buffer_.reset(new (std::nothrow) uint8_t[kCoderOutBufferSize]);
  if (!in_buffer_ || !out_buffer_)
    return E_OUTOFMEMORY;

  // The next stream of a file usually has the properties of the last one; its
  // engine and window then serve again.
  if (engine_ && same_properties(properties_, wanted))
    return S_OK;
  // The library decodes what it can (lc + lp up to 4); the own engine the rest.
  engine_.reset();
  HRESULT result = E_INVALIDARG;
  if (library_engine_supports(wanted))
    engine_ = make_library_engine(wanted, &result);
  else
    engine_ = make_own_engine(wanted, &result);
  if (!engine_)
    return result;
  properties_ = wanted;
  return S_OK;
}

// Writes the pending decoded bytes and counts them.
HRESULT CDecoder::WriteOut(ISequentialOutStream *out, size_t &pending) {
  if (pending == 0)
    return S_OK;
  HRESULT result = WriteFully(out, out_buffer_.get(), pending);
  if (result == S_OK)
    written_ += pending;
  pending = 0;
  return result;
}

HRESULT CDecoder::Code(ISequentialInStream *in, ISequentialOutStream *out, const uint64_t *,
                       const uint64_t *out_size, void *) {
  unconsumed_data_ = nullptr;
  unconsumed_size_ = 0;
  consumed_ = 0;
  written_ = 0;
  if (!engine_)
    return E_FAIL;
  uint64_t size = out_size ? *out_size : UINT64_MAX;
  HRESULT started = engine_->start(size);
  if (started != S_OK)
    return started;

  engine_buffers buffers;
  uint64_t remaining = size; // all ones is never reached
  size_t pending = 0;        // decoded bytes in out_buffer_ not yet written
  bool input_ended = false;
  HRESULT outcome;
  for (;;) {
    if (buffers.avail_in == 0 && !input_ended) {
      uint32_t got = 0;
      HRESULT result = in->Read(in_buffer_.get(), kCoderInBufferSize, &got);
      if (result != S_OK) {
        outcome = result;
        break;
      }
      input_ended = got == 0;
      buffers.next_in = in_buffer_.get();
      buffers.avail_in = got;
    }
    // Never more room than the stream may still fill, whatever the engine.
    size_t room = kCoderOutBufferSize - pending;
    if (room > remaining)
      room = static_cast<size_t>(remaining);
    buffers.next_out = out_buffer_.get() + pending;
    buffers.avail_out = room;
    size_t offered = buffers.avail_in;
    engine_status status = engine_->decode(buffers);
    size_t used = offered - buffers.avail_in;
    size_t produced = room - buffers.avail_out;
    consumed_ += used;
    pending += produced;
    remaining -= produced;

    if (status == engine_status::stream_end) {
      HRESULT result = WriteOut(out, pending);
      if (result != S_OK)
        return result;
      unconsumed_data_ = buffers.next_in;
      unconsumed_size_ = buffers.avail_in;
      return S_OK;
    }
    // Nothing moves although input is there (the stream would go past its
    // size) or although the input is over (it stops short).
    bool stuck = used == 0 && produced == 0 && (buffers.avail_in > 0 || input_ended);
    if (status == engine_status::corrupt || stuck) {
      outcome = S_FALSE;
      break;
    }
    if (pending == kCoderOutBufferSize) {
      HRESULT result = WriteOut(out, pending);
      if (result != S_OK)
        return result;
    }
  }
  // Hand over what was decoded before the failure.
  HRESULT result = WriteOut(out, pending);
  if (result != S_OK)
    return result;
  return outcome;
}

} // namespace NLZMA
} // namespace NCompress
