// Pass-through streams that count the bytes going through them and, when
// given an observer, tell it about every Read or Write (the progress line and
// the totals of a run hang on it). A Read or Write of theirs that fails, for
// whatever reason the stream under them gives, fails with the code of its
// side: a coder hands a stream's code back unchanged, so its result says
// which side failed, and nobody has to work that out afterwards.
#pragma once

#include "codec/streams.h"

// The failure codes of the counting streams' Read and Write; no coder and no
// file stream returns either.
constexpr HRESULT E_READ_FAILED = static_cast<HRESULT>(0x80040101u);
constexpr HRESULT E_WRITE_FAILED = static_cast<HRESULT>(0x80040102u);

// What a counting stream tells about its traffic. It is not owned by the
// stream and must outlive it.
class StreamObserver {
public:
  virtual ~StreamObserver() = default;
  // Asked before every Read or Write: false makes it fail, moving nothing,
  // without reaching the stream under it.
  virtual bool proceed() { return true; }
  // Told after every Read or Write that was let through, with the bytes it moved.
  virtual void moved(uint32_t bytes) = 0;
};

class CCountingInStream : public ISequentialInStream {
public:
  explicit CCountingInStream(ISequentialInStream *inner, StreamObserver *observer = nullptr)
      : inner_(inner), observer_(observer) {}
  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override {
    if (processed)
      *processed = 0;
    if (observer_ && !observer_->proceed())
      return E_READ_FAILED;
    uint32_t got = 0;
    HRESULT result = inner_->Read(data, size, &got);
    count_ += got;
    if (processed)
      *processed = got;
    if (observer_)
      observer_->moved(got);
    return result == S_OK ? S_OK : E_READ_FAILED;
  }
  uint64_t count() const { return count_; }

private:
  CMyComPtr<ISequentialInStream> inner_;
  StreamObserver *observer_;
  uint64_t count_ = 0;
};

class CCountingOutStream : public ISequentialOutStream {
public:
  explicit CCountingOutStream(ISequentialOutStream *inner, StreamObserver *observer = nullptr)
      : inner_(inner), observer_(observer) {}
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override {
    if (processed)
      *processed = 0;
    if (observer_ && !observer_->proceed())
      return E_WRITE_FAILED;
    uint32_t put = 0;
    HRESULT result = inner_->Write(data, size, &put);
    count_ += put;
    if (processed)
      *processed = put;
    if (observer_)
      observer_->moved(put);
    // A Write that stores nothing is a failure to the coders too.
    return result == S_OK && (put > 0 || size == 0) ? S_OK : E_WRITE_FAILED;
  }
  HRESULT Close() override { return inner_->Close(); }
  uint64_t count() const { return count_; }

private:
  CMyComPtr<ISequentialOutStream> inner_;
  StreamObserver *observer_;
  uint64_t count_ = 0;
};
