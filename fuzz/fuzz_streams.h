// The output stream of the fuzzers: keeps what it is given, up to a limit past
// which every Write fails, as a full disk would.
#pragma once

#include "codec/streams.h"

#include <cstdint>
#include <string>

class FuzzOutStream : public ISequentialOutStream {
public:
  explicit FuzzOutStream(uint64_t limit = UINT64_MAX) : limit_(limit) {}
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override {
    if (processed)
      *processed = 0;
    if (data_.size() + size > limit_)
      return E_FAIL;
    data_.append(static_cast<const char *>(data), size);
    if (processed)
      *processed = size;
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }
  const std::string &data() const { return data_; }

private:
  uint64_t limit_;
  std::string data_;
};
