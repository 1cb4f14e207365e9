// libFuzzer target for the decoding path: the whole of lzma::decode (header,
// properties, size field, raw stream) over in-memory streams.
//
// The work per input is bounded so that a tiny input that claims a huge size
// cannot run for long: the output stream only counts what it is given and
// fails once more than kOutputLimit bytes have arrived, and a dictionary size
// above kDictionaryLimit is lowered to that limit before decoding. The window
// is allocated at whatever size the header names: a few GiB are reported by
// libFuzzer as running out of memory, and even the presets' 8 to 32 MiB make
// each run cost more in AddressSanitizer's bookkeeping than in decoding. The
// seeds' data is far smaller than the limit; for other inputs a smaller window
// only makes long distances invalid, which the decoder must reject like any
// other damage.
//
// Besides the sanitizers, one property is checked: the decoder never writes
// more than the stored size, whether it succeeds or fails.

#include "lzma/container.h"
#include "lzma/exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kOutputLimit = 4u << 20;
constexpr uint32_t kDictionaryLimit = 1u << 20; // 1 MiB
// After the 13 header bytes the input is handed over in pieces of this size,
// so that the decoder also meets input that arrives in several reads.
constexpr uint32_t kReadPiece = 61;

class FuzzInStream : public ISequentialInStream {
public:
  FuzzInStream(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override {
    if (processed)
      *processed = 0;
    size_t left = size_ - position_;
    size_t count = size < left ? size : left;
    if (position_ >= 13 && count > kReadPiece)
      count = kReadPiece;
    if (count > 0)
      std::memcpy(data, data_ + position_, count);
    position_ += count;
    if (processed)
      *processed = static_cast<uint32_t>(count);
    return S_OK;
  }

private:
  const uint8_t *data_;
  size_t size_;
  size_t position_ = 0;
};

class CountingOutStream : public ISequentialOutStream {
public:
  HRESULT Write(const void *, uint32_t size, uint32_t *processed) override {
    if (processed)
      *processed = 0;
    if (count_ + size > kOutputLimit)
      return E_FAIL;
    count_ += size;
    if (processed)
      *processed = size;
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }
  uint64_t count() const { return count_; }

private:
  uint64_t count_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  if (input.size() >= 5) {
    uint32_t dictionary = static_cast<uint32_t>(input[1]) | static_cast<uint32_t>(input[2]) << 8 |
                          static_cast<uint32_t>(input[3]) << 16 |
                          static_cast<uint32_t>(input[4]) << 24;
    if (dictionary > kDictionaryLimit)
      for (int i = 0; i < 4; ++i)
        input[1 + i] = static_cast<uint8_t>(kDictionaryLimit >> (8 * i));
  }
  uint64_t stored_size = UINT64_MAX;
  if (input.size() >= 13) {
    stored_size = 0;
    for (int i = 0; i < 8; ++i)
      stored_size |= static_cast<uint64_t>(input[5 + i]) << (8 * i);
  }

  CMyComPtr<ISequentialInStream> in(new FuzzInStream(input.data(), input.size()));
  auto *counter = new CountingOutStream;
  CMyComPtr<ISequentialOutStream> out(counter);
  auto decoder = std::make_unique<NCompress::NLZMA::CDecoder>();
  try {
    lzma::decode(decoder.get(), in, out);
  } catch (const lzma::Exception &) {
  }
  if (counter->count() > stored_size)
    std::abort();
  return 0;
}
