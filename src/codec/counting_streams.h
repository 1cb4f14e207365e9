// Pass-through streams that count the bytes going through them, note whether
// the stream under them failed, and, when given a function, call it after
// every Read or Write (the progress line hangs on it). The note lets a caller
// tell which side a coder's failure came from.
#pragma once

#include "codec/streams.h"

class CCountingInStream : public ISequentialInStream {
public:
  explicit CCountingInStream(ISequentialInStream *inner, void (*after)() = nullptr)
      : inner_(inner), after_(after) {}
  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override {
    uint32_t got = 0;
    HRESULT result = inner_->Read(data, size, &got);
    count_ += got;
    if (result != S_OK)
      failed_ = true;
    if (processed)
      *processed = got;
    if (after_)
      after_();
    return result;
  }
  uint64_t count() const { return count_; }
  // True once a Read or Write of the stream under it failed.
  bool failed() const { return failed_; }

private:
  CMyComPtr<ISequentialInStream> inner_;
  void (*after_)();
  uint64_t count_ = 0;
  bool failed_ = false;
};

class CCountingOutStream : public ISequentialOutStream {
public:
  explicit CCountingOutStream(ISequentialOutStream *inner, void (*after)() = nullptr)
      : inner_(inner), after_(after) {}
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override {
    uint32_t put = 0;
    HRESULT result = inner_->Write(data, size, &put);
    count_ += put;
    // A Write that stores nothing is a failure to the coders too.
    if (result != S_OK || (put == 0 && size > 0))
      failed_ = true;
    if (processed)
      *processed = put;
    if (after_)
      after_();
    return result;
  }
  HRESULT Close() override { return inner_->Close(); }
  uint64_t count() const { return count_; }
  // True once a Read or Write of the stream under it failed.
  bool failed() const { return failed_; }

private:
  CMyComPtr<ISequentialOutStream> inner_;
  void (*after_)();
  uint64_t count_ = 0;
  bool failed_ = false;
};
