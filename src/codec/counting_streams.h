// Pass-through streams that count the bytes going through them, note whether
// the stream under them failed, and, when given an observer, tell it about
// every Read or Write (the progress line and the totals of a run hang on it).
// The note lets a caller tell which side a coder's failure came from.
#pragma once

#include "codec/streams.h"

// What a counting stream tells about its traffic. It is not owned by the
// stream and must outlive it.
class StreamObserver {
public:
  virtual ~StreamObserver() = default;
  // Asked before every Read or Write: false makes it fail with E_FAIL,
  // moving nothing, without reaching the stream under it.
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
    if (observer_ && !observer_->proceed()) {
      failed_ = true;
      return E_FAIL;
    }
    uint32_t got = 0;
    HRESULT result = inner_->Read(data, size, &got);
    count_ += got;
    if (result != S_OK)
      failed_ = true;
    if (processed)
      *processed = got;
    if (observer_)
      observer_->moved(got);
    return result;
  }
  uint64_t count() const { return count_; }
  // True once a Read or Write of the stream under it failed.
  bool failed() const { return failed_; }

private:
  CMyComPtr<ISequentialInStream> inner_;
  StreamObserver *observer_;
  uint64_t count_ = 0;
  bool failed_ = false;
};

class CCountingOutStream : public ISequentialOutStream {
public:
  explicit CCountingOutStream(ISequentialOutStream *inner, StreamObserver *observer = nullptr)
      : inner_(inner), observer_(observer) {}
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override {
    if (processed)
      *processed = 0;
    if (observer_ && !observer_->proceed()) {
      failed_ = true;
      return E_FAIL;
    }
    uint32_t put = 0;
    HRESULT result = inner_->Write(data, size, &put);
    count_ += put;
    // A Write that stores nothing is a failure to the coders too.
    if (result != S_OK || (put == 0 && size > 0))
      failed_ = true;
    if (processed)
      *processed = put;
    if (observer_)
      observer_->moved(put);
    return result;
  }
  HRESULT Close() override { return inner_->Close(); }
  uint64_t count() const { return count_; }
  // True once a Read or Write of the stream under it failed.
  bool failed() const { return failed_; }

private:
  CMyComPtr<ISequentialOutStream> inner_;
  StreamObserver *observer_;
  uint64_t count_ = 0;
  bool failed_ = false;
};
