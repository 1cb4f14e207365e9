// In-memory sequential streams for driving the coders and the container in
// process, for the tests and the fuzzers, with faults that can be switched
// on: reads delivered in small pieces, a read that fails after some bytes,
// short writes, writes that store nothing, and a write that fails once some
// bytes are stored. Each stream counts its calls, so that a test can tell
// whether it was used at all.
//
// The streams are reference counted like every stream of the codec layer: create
// them with new and hold them in a CMyComPtr.
#pragma once

#include "codec/streams.h"

#include <cstddef>
#include <string>
#include <utility>

namespace testing_support {

// A failure code that no coder or system stream produces by itself, so that a
// test can see that a stream's own code was handed back unchanged.
constexpr HRESULT kStreamFailure = static_cast<HRESULT>(0x80030070u);

constexpr size_t kNever = static_cast<size_t>(-1);

class MemoryInStream : public ISequentialInStream {
public:
  explicit MemoryInStream(std::string data = {}) : data_(std::move(data)) {}

  // At most this many bytes per Read (0: as many as asked for), for the
  // Reads that begin at chunk_from or later (those before it deliver what
  // they ask for, as a header read whole).
  size_t chunk = 0;
  size_t chunk_from = 0;
  // Now and then a Read of 1 to 5 bytes, whatever was asked for, so that
  // reads of every length occur.
  bool varied = false;
  // Once this many bytes were delivered, Read returns fail_code and delivers
  // nothing; Reads before it stop at this point.
  size_t fail_after = kNever;
  HRESULT fail_code = kStreamFailure;
  // Only the first Read there fails; the ones after it go on.
  bool fail_once = false;

  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override;

  size_t position() const { return position_; }
  size_t read_calls() const { return read_calls_; }
  size_t failed_reads() const { return failed_reads_; }

private:
  std::string data_;
  size_t position_ = 0;
  size_t read_calls_ = 0;
  size_t failed_reads_ = 0;
};

class MemoryOutStream : public ISequentialOutStream {
public:
  // At most this many bytes stored per Write (0: everything offered).
  size_t max_write = 0;
  // Once this many bytes are stored, Write returns S_OK and stores nothing;
  // Writes before it stop at this point.
  size_t stall_after = kNever;
  // Once this many bytes are stored, Write returns fail_code (every later Write
  // too, like a full device); Writes before it stop at this point.
  size_t fail_after = kNever;
  HRESULT fail_code = kStreamFailure;
  HRESULT close_result = S_OK;

  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override;
  HRESULT Close() override;

  const std::string &data() const { return data_; }
  size_t write_calls() const { return write_calls_; }
  size_t failed_writes() const { return failed_writes_; }
  size_t close_calls() const { return close_calls_; }

private:
  std::string data_;
  size_t write_calls_ = 0;
  size_t failed_writes_ = 0;
  size_t close_calls_ = 0;
};

} // namespace testing_support
