/*
 * Carries bytes between POSIX descriptors and the stream interfaces. The file and standard streams
 * share two helpers that make one system call per request and turn its result into an HRESULT and
 * a count, so callers must expect short counts. WriteFully loops over such short writes, while the
 * replay stream serves its own buffer before it turns to the wrapped stream.
 */
#include "codec/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// The count is zeroed before the call, so a failed read reports no bytes. End of input is S_OK
// with a count of 0, not an error.
HRESULT read_once(int fd, void *data, uint32_t size, uint32_t *processed, bool retry) {
  if (processed)
    *processed = 0;
  ssize_t got;
  do {
    got = ::read(fd, data, size);
  } while (got < 0 && retry && errno == EINTR);
  if (got < 0)
    return E_FAIL;
  if (processed)
    *processed = static_cast<uint32_t>(got);
  return S_OK;
}

HRESULT write_once(int fd, const void *data, uint32_t size, uint32_t *processed, bool retry) {
  if (processed)
    *processed = 0;
  ssize_t put;
  do {
    put = ::write(fd, data, size);
  } while (put < 0 && retry && errno == EINTR);
  if (put < 0)
    return E_FAIL;
  if (processed)
    *processed = static_cast<uint32_t>(put);
  return S_OK;
}

} // namespace

CInFileStream::~CInFileStream() {
  if (fd_ >= 0)
    ::close(fd_);
}

HRESULT CInFileStream::Read(void *data, uint32_t size, uint32_t *processed) {
  return read_once(fd_, data, size, processed, false);
}

HRESULT CStdInFileStream::Read(void *data, uint32_t size, uint32_t *processed) {
  return read_once(0, data, size, processed, true);
}

COutFileStream::~COutFileStream() {
  if (fd_ >= 0)
    ::close(fd_);
}

HRESULT COutFileStream::Write(const void *data, uint32_t size, uint32_t *processed) {
  return write_once(fd_, data, size, processed, false);
}

HRESULT COutFileStream::Close() {
  // A second Close finds -1 and succeeds, and the destructor then has nothing left to close.
  if (fd_ < 0)
    return S_OK;
  int fd = fd_;
  fd_ = -1; // a failed close(2) still releases the descriptor
  return ::close(fd) == 0 ? S_OK : E_FAIL;
}

HRESULT CStdOutFileStream::Write(const void *data, uint32_t size, uint32_t *processed) {
  return write_once(1, data, size, processed, true);
}

HRESULT WriteFully(ISequentialOutStream *out, const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  while (size > 0) {
    // Write takes a 32-bit size, so a larger buffer goes out in pieces: 5368709120 bytes are
    // offered as 4294967295, then 1073741825 if the first is taken whole.
    uint32_t chunk = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    uint32_t written = 0;
    HRESULT result = out->Write(bytes, chunk, &written);
    if (result != S_OK)
      return result;
    // Without this, a stream that returns S_OK but takes nothing would keep the loop running for
    // ever.
    if (written == 0)
      return E_FAIL;
    bytes += written;
    size -= written;
  }
  return S_OK;
}

bool CReplayInStream::Replay(const void *data, size_t size) {
  if (size == 0)
    return true;
  const auto *bytes = static_cast<const uint8_t *>(data);
  try {
    // Bytes already delivered go first, so only unread ones stay behind the new: with "abcd" held
    // and position_ 2, replaying "xy" leaves "xycd".
    replay_.erase(replay_.begin(), replay_.begin() + static_cast<std::ptrdiff_t>(position_));
    replay_.insert(replay_.begin(), bytes, bytes + size);
  } catch (const std::bad_alloc &) {
    return false;
  }
  position_ = 0;
  return true;
}

HRESULT CReplayInStream::Read(void *data, uint32_t size, uint32_t *processed) {
  if (position_ == replay_.size())
    return inner_->Read(data, size, processed);
  size_t count = std::min<size_t>(size, replay_.size() - position_);
  std::memcpy(data, replay_.data() + position_, count);
  position_ += count;
  // Emptying the buffer makes position_ equal its size again, which sends the next Read to the
  // wrapped stream.
  if (position_ == replay_.size()) {
    replay_.clear();
    position_ = 0;
  }
  if (processed)
    *processed = static_cast<uint32_t>(count);
  return S_OK;
}
