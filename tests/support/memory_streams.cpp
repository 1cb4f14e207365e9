#include "support/memory_streams.h"

#include <algorithm>

namespace testing_support {

HRESULT MemoryInStream::Read(void *data, uint32_t size, uint32_t *processed) {
  ++read_calls_;
  if (processed)
    *processed = 0;
  if (position_ >= fail_after) {
    ++failed_reads_;
    if (fail_once)
      fail_after = kNever;
    return fail_code;
  }
  size_t count = std::min<size_t>(size, data_.size() - position_);
  if (chunk > 0 && position_ >= chunk_from)
    count = std::min(count, chunk);
  if (varied && count > 1 && position_ % 7 == 3)
    count = std::min(count, 1 + position_ % 5);
  if (fail_after != kNever)
    count = std::min(count, fail_after - position_);
  std::copy_n(data_.data() + position_, count, static_cast<char *>(data));
  position_ += count;
  if (processed)
    *processed = static_cast<uint32_t>(count);
  return S_OK;
}

HRESULT MemoryOutStream::Write(const void *data, uint32_t size, uint32_t *processed) {
  ++write_calls_;
  if (processed)
    *processed = 0;
  if (data_.size() >= fail_after) {
    ++failed_writes_;
    return fail_code;
  }
  size_t count = size;
  if (max_write > 0)
    count = std::min(count, max_write);
  // The inner min stops the difference wrapping once data_ is longer than stall_after; count is
  // then 0 and the Write still returns S_OK.
  if (stall_after != kNever)
    count = std::min(count, stall_after - std::min(stall_after, data_.size()));
  if (fail_after != kNever)
    count = std::min(count, fail_after - data_.size());
  data_.append(static_cast<const char *>(data), count);
  if (processed)
    *processed = static_cast<uint32_t>(count);
  return S_OK;
}

HRESULT MemoryOutStream::Close() {
  ++close_calls_;
  return close_result;
}

} // namespace testing_support
