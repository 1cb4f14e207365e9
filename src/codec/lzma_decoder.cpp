#include "codec/lzma_decoder.h"

#include "codec/buffer_sizes.h"
#include "codec/engine_choice.h"
#include "codec/library_engine.h"
#include "codec/lzma1_engine.h"

#include <cstring>
#include <new>

namespace NCompress {
namespace NLZMA {
namespace {

// More input than the last symbol of a stream and an end marker after it take.
constexpr size_t kEngineLookahead = 64;

bool same_properties(const lzma1_properties &a, const lzma1_properties &b) {
  return a.lc == b.lc && a.lp == b.lp && a.pb == b.pb && a.dictionary_size == b.dictionary_size;
}

// lc, lp, pb and the dictionary size from the five properties bytes; false for
// a short header or a properties byte of 225 or more.
bool read_properties(const uint8_t *data, uint32_t size, lzma1_properties &properties) {
  return size >= 5 && read_lzma1_properties(data, &properties);
}

// Whether the own engine decodes a stream of these properties: every stream
// the library cannot read (lc + lp above 4), and the others when the choice
// for them (engine_choice.h) says so.
bool use_own_engine(const lzma1_properties &properties) {
  return !library_engine_supports(properties) ||
         engine_for_common_streams() == decoding_engine::own;
}

} // namespace

uint64_t CDecoder::MemoryUsage(const uint8_t *data, uint32_t size) {
  lzma1_properties properties;
  if (!read_properties(data, size, properties))
    return UINT64_MAX;
  uint64_t engine = use_own_engine(properties) ? own_engine_memory(properties)
                                               : library_engine_memory(properties);
  if (engine == UINT64_MAX)
    return UINT64_MAX;
  return engine + kCoderInBufferSize + kCoderOutBufferSize;
}

HRESULT CDecoder::SetDecoderProperties2(const uint8_t *data, uint32_t size) {
  lzma1_properties wanted;
  if (!read_properties(data, size, wanted))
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
  engine_.reset();
  HRESULT result = E_INVALIDARG;
  if (use_own_engine(wanted))
    engine_ = make_own_engine(wanted, &result);
  else
    engine_ = make_library_engine(wanted, &result);
  if (!engine_)
    return result;
  properties_ = wanted;
  return S_OK;
}

// Moves the unused input to the front of the buffer and reads behind it until
// `wanted` bytes are there or the input ends. The first failed Read's code.
HRESULT CDecoder::Refill(ISequentialInStream *in, engine_buffers &buffers, size_t wanted,
                         bool &input_ended) {
  uint8_t *start = in_buffer_.get();
  if (buffers.avail_in > 0)
    std::memmove(start, buffers.next_in, buffers.avail_in);
  buffers.next_in = start;
  while (buffers.avail_in < wanted && !input_ended) {
    uint32_t got = 0;
    HRESULT result = in->Read(start + buffers.avail_in,
                              kCoderInBufferSize - static_cast<uint32_t>(buffers.avail_in), &got);
    if (result != S_OK)
      return result;
    input_ended = got == 0;
    buffers.avail_in += got;
  }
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
  HRESULT deferred_read = S_OK; // a failed Read while reading ahead
  for (;;) {
    // Ordinarily input is read when the engine has none left. For the last
    // byte of a stream of a stored size (see the room below) it is read ahead
    // until kEngineLookahead bytes are in hand or the input ends; a Read that
    // fails then counts only if the stream turns out to need what it missed.
    size_t wanted = remaining <= 1 ? kEngineLookahead : 1;
    if (buffers.avail_in < wanted && !input_ended && deferred_read == S_OK) {
      HRESULT read = Refill(in, buffers, wanted, input_ended);
      if (read != S_OK && wanted == 1) {
        outcome = read;
        break;
      }
      deferred_read = read;
    }
    // Never more room than the stream may still fill, whatever the engine.
    // liblzma (5.4.1) reports damage, instead of waiting for more input, when
    // the end marker after a stream's last byte is split between two calls;
    // so the last byte is asked for on its own, in a call that has the
    // lookahead in hand, which holds any end marker whole.
    size_t room = kCoderOutBufferSize - pending;
    if (room >= remaining)
      room = static_cast<size_t>(remaining > 1 ? remaining - 1 : remaining);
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
    // size), although the input is over (it stops short), or after a failed
    // Read (it needs what the Read missed).
    bool stuck = used == 0 && produced == 0 &&
                 (buffers.avail_in > 0 || input_ended || deferred_read != S_OK);
    if (status == engine_status::corrupt || stuck) {
      // After a failed Read the stream did not get all its bytes.
      outcome = deferred_read != S_OK ? deferred_read : S_FALSE;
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
