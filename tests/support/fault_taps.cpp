// The encoder's seam (codec/encoder_taps.h) with faults, for the test build of
// the program (vizi-faulty) and the in-process tests that link this file. The
// fault is chosen by the environment variable VIZI_TEST_FAULT, read by this
// test build alone:
//   input-byte=N   byte N of every input changes on its way to the encoder
//   stream-byte=N  byte N of every raw stream (after the header) changes on
//                  its way out of the encoder
//   stream-cut=N   every raw stream ends after N bytes; the rest is taken and
//                  dropped, as if it had been written
// Unset or anything else: no fault. Streams shorter than N pass unchanged, so
// that only the large inputs of a run get the fault.
#include "codec/encoder_taps.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct fault {
  std::string kind;
  uint64_t at = 0;
};

fault fault_asked() {
  fault f;
  const char *text = std::getenv("VIZI_TEST_FAULT");
  if (text == nullptr)
    return f;
  const char *equals = std::strchr(text, '=');
  if (equals == nullptr)
    return f;
  f.kind.assign(text, equals);
  f.at = std::strtoull(equals + 1, nullptr, 10);
  return f;
}

class CFaultyInStream : public ISequentialInStream {
public:
  CFaultyInStream(ISequentialInStream *inner, uint64_t at) : inner_(inner), at_(at) {}
  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override {
    uint32_t got = 0;
    HRESULT result = inner_->Read(data, size, &got);
    if (position_ <= at_ && at_ < position_ + got)
      static_cast<uint8_t *>(data)[at_ - position_] ^= 0x20;
    position_ += got;
    if (processed)
      *processed = got;
    return result;
  }

private:
  CMyComPtr<ISequentialInStream> inner_;
  uint64_t at_;
  uint64_t position_ = 0;
};

class CFaultyOutStream : public ISequentialOutStream {
public:
  CFaultyOutStream(ISequentialOutStream *inner, uint64_t at, bool cut)
      : inner_(inner), at_(at), cut_(cut) {}
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override {
    if (processed)
      *processed = 0;
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t offered = size;
    if (cut_ && position_ + size > at_)
      offered = position_ >= at_ ? 0 : static_cast<uint32_t>(at_ - position_);
    std::vector<uint8_t> copy(bytes, bytes + offered);
    if (!cut_ && position_ <= at_ && at_ < position_ + offered)
      copy[at_ - position_] ^= 0x20;
    uint32_t put = 0;
    HRESULT result = S_OK;
    if (offered > 0)
      result = inner_->Write(copy.data(), offered, &put);
    // What is cut off counts as written.
    if (result == S_OK && put == offered)
      put = size;
    position_ += put;
    if (processed)
      *processed = put;
    return result;
  }
  HRESULT Close() override { return inner_->Close(); }

private:
  CMyComPtr<ISequentialOutStream> inner_;
  uint64_t at_;
  bool cut_;
  uint64_t position_ = 0;
};

} // namespace

CMyComPtr<ISequentialInStream> tap_encoder_input(ISequentialInStream *in) {
  fault f = fault_asked();
  if (f.kind == "input-byte")
    return new CFaultyInStream(in, f.at);
  return in;
}

CMyComPtr<ISequentialOutStream> tap_encoder_output(ISequentialOutStream *out) {
  fault f = fault_asked();
  if (f.kind == "stream-byte" || f.kind == "stream-cut")
    return new CFaultyOutStream(out, f.at, f.kind == "stream-cut");
  return out;
}
