// Proof that a raw LZMA1 stream restores its input, taken while the stream is
// written. The bytes the encoder reads are kept until the decoder has passed
// them; the bytes it writes go on to their stream and to a decoder on a thread
// of its own, whose output is compared with the kept input. Nothing is read
// back from where the stream went.
//
// Shared between the two threads, under one lock (stream_verifier.cpp): two
// queues of bytes, the input not yet compared and the stream not yet decoded.
// The encoder's side waits only while the decoder can go on without it (it
// has stream bytes in hand), so neither side can wait for the other forever.
#pragma once

#include "codec/lzma_decoder.h"
#include "codec/streams.h"

#include <cstddef>
#include <memory>
#include <thread>

namespace NCompress {
namespace NLZMA {

// Input bytes kept for the comparison beyond which the encoder's reads wait
// for the decoder, and stream bytes beyond which its writes wait. Each may be
// passed by one Read or Write; and while the decoder waits for stream bytes
// the input is never held back, so the input kept may also grow by what the
// encoder has read and not yet written out (CEncoder::Code writes out what
// one Read became before the next: about one Read).
constexpr size_t kVerifyInputWindow = size_t{1} << 20;
constexpr size_t kVerifyStreamWindow = size_t{1} << 18;

enum class verdict {
  verified,       // the stream decoded to exactly the bytes read, and ended there
  mismatch,       // the decoder gave a byte the input did not have there
  unfinished,     // the stream failed, ended early or went on past its end, or
                  // restored fewer bytes than were read
  out_of_memory,  // the verifier could not keep what it had to
};

struct verifier_channel;

class CStreamVerifier {
public:
  CStreamVerifier();
  ~CStreamVerifier();  // ends the stream and waits for the thread
  CStreamVerifier(const CStreamVerifier &) = delete;
  CStreamVerifier &operator=(const CStreamVerifier &) = delete;

  // Sets up a decoder for the five properties bytes (the window the encoder
  // really uses) and the stored size (all ones: the stream ends at its end
  // marker) and starts its thread. S_OK; E_INVALIDARG for properties the
  // decoder refuses; E_OUTOFMEMORY when its window or its thread cannot be had.
  HRESULT Start(const uint8_t (&properties)[5], uint64_t size);

  // A stream that delivers what `in` delivers and keeps it for the
  // comparison. Once a mismatch is found it fails (E_FAIL) without reading,
  // so that the encoder stops early.
  CMyComPtr<ISequentialInStream> Recording(ISequentialInStream *in);

  // A stream that writes to `out` and hands what `out` stored to the decoder.
  CMyComPtr<ISequentialOutStream> Forwarding(ISequentialOutStream *out);

  // Ends the stream, waits for the decoder and says how it went.
  verdict Finish();

  // The most bytes of input and of stream that were held at once.
  size_t PeakInputHeld() const;
  size_t PeakStreamHeld() const;

  // The memory a verifier for these properties takes at most: the decoder's
  // and the two windows, each with the one Read or Write that may pass it.
  static uint64_t MemoryUsage(const uint8_t (&properties)[5]);

private:
  std::shared_ptr<verifier_channel> channel_;
  std::unique_ptr<CDecoder> decoder_;
  std::thread thread_;
};

} // namespace NLZMA
} // namespace NCompress
