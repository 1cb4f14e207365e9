// Sequential streams that the coders read from and write to, and the four
// implementations over POSIX descriptors. A file stream owns its descriptor and
// closes it when it is destroyed; opening files is the caller's business.
#pragma once

#include "codec/com.h"

#include <cstddef>
#include <vector>

class ISequentialInStream : public IUnknown {
public:
  // Reads at most size bytes; *processed (when given) is 0 at end of input.
  virtual HRESULT Read(void *data, uint32_t size, uint32_t *processed) = 0;
};

class ISequentialOutStream : public IUnknown {
public:
  // Writes at most size bytes; a short write stores the smaller count.
  virtual HRESULT Write(const void *data, uint32_t size, uint32_t *processed) = 0;
  // Ends the stream; a non-zero result means the data may not have been kept.
  virtual HRESULT Close() = 0;
};

// A file opened by the caller; one read(2) per Read.
class CInFileStream : public ISequentialInStream {
public:
  ~CInFileStream() override;
  void Attach(int fd) { fd_ = fd; }
  int Descriptor() const { return fd_; }
  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override;

private:
  int fd_ = -1;
};

// Descriptor 0, which it never closes; interrupted reads are repeated.
class CStdInFileStream : public ISequentialInStream {
public:
  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override;
};

// A file created by the caller; one write(2) per Write.
class COutFileStream : public ISequentialOutStream {
public:
  ~COutFileStream() override;
  void Attach(int fd) { fd_ = fd; }
  int Descriptor() const { return fd_; }
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override;
  // Closes the descriptor: E_FAIL when close(2) fails, S_OK otherwise or when
  // nothing is open.
  HRESULT Close() override;

private:
  int fd_ = -1;
};

// Descriptor 1, which Close leaves open; interrupted writes are repeated.
class CStdOutFileStream : public ISequentialOutStream {
public:
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override;
  HRESULT Close() override { return S_OK; }
};

// Keeps nothing of what is written to it: where a decoded stream goes when
// only its size or its soundness matters (a listing, a test run).
class CDiscardOutStream : public ISequentialOutStream {
public:
  HRESULT Write(const void *, uint32_t size, uint32_t *processed) override {
    if (processed)
      *processed = size;
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }
};

// Delivers bytes given back to it before those of the stream it wraps, so that
// what a reader took beyond the end of its part (a decoder reading ahead past
// the end of a stream) is read again by whoever reads next.
class CReplayInStream : public ISequentialInStream {
public:
  explicit CReplayInStream(ISequentialInStream *inner) : inner_(inner) {}
  // Puts the bytes in front of everything still to be read; false when there
  // is no memory for them.
  bool Replay(const void *data, size_t size);
  // The bytes given back and not yet read again come first, then the wrapped
  // stream's; one Read delivers from one of the two.
  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override;

private:
  CMyComPtr<ISequentialInStream> inner_;
  std::vector<uint8_t> replay_;
  size_t position_ = 0; // of the next byte of replay_ to deliver
};

// Helpers for the coders: write all of a buffer, repeating short writes; a
// write that makes no progress is a failure.
HRESULT WriteFully(ISequentialOutStream *out, const void *data, size_t size);
