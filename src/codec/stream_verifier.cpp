#include "codec/stream_verifier.h"

#include "codec/buffer_sizes.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <system_error>
#include <vector>

namespace NCompress {
namespace NLZMA {
namespace {

// Bytes in the order they came, in the pieces they came in.
class byte_queue {
public:
  size_t held() const { return held_; }
  size_t peak() const { return peak_; }

  // Appends a copy of the bytes; throws std::bad_alloc.
  void push(const uint8_t *data, size_t size) {
    pieces_.emplace_back(data, data + size);
    held_ += size;
    peak_ = std::max(peak_, held_);
  }

  // Moves up to `size` bytes from the front into `data`; returns the count.
  size_t take(uint8_t *data, size_t size) {
    size_t done = 0;
    while (done < size && !pieces_.empty()) {
      const std::vector<uint8_t> &front = pieces_.front();
      size_t n = std::min(size - done, front.size() - offset_);
      std::memcpy(data + done, front.data() + offset_, n);
      done += n;
      drop_front(n);
    }
    return done;
  }

  // Whether the front holds `size` bytes equal to `data`; those that do are
  // dropped either way, up to the first that differs.
  bool match(const uint8_t *data, size_t size) {
    if (size > held_)
      return false;
    size_t done = 0;
    while (done < size) {
      const std::vector<uint8_t> &front = pieces_.front();
      size_t n = std::min(size - done, front.size() - offset_);
      if (std::memcmp(data + done, front.data() + offset_, n) != 0)
        return false;
      done += n;
      drop_front(n);
    }
    return true;
  }

  void clear() {
    pieces_.clear();
    offset_ = 0;
    held_ = 0;
  }

private:
  void drop_front(size_t n) {
    offset_ += n;
    held_ -= n;
    if (offset_ == pieces_.front().size()) {
      pieces_.pop_front();
      offset_ = 0;
    }
  }

  std::deque<std::vector<uint8_t>> pieces_;
  size_t offset_ = 0;  // into the front piece
  size_t held_ = 0;
  size_t peak_ = 0;
};

} // namespace

// What the encoder's thread and the decoder's share; every member is guarded
// by `lock`, and every change that another side may wait for is announced on
// `changed`. The encoder's side waits only while the decoder does not wait
// for stream bytes (it is decoding, so it will take some or compare some),
// and the decoder waits only for stream bytes: no wait can last for ever.
struct verifier_channel {
  std::mutex lock;
  std::condition_variable changed;
  byte_queue input;     // read by the encoder, not yet compared
  byte_queue stream;    // written by the encoder, not yet decoded
  uint64_t recorded = 0;  // input bytes read in all
  uint64_t compared = 0;  // decoded bytes that were equal to the input's
  uint64_t streamed = 0;  // stream bytes written in all
  bool stream_ended = false;    // Finish was called
  bool decoder_waiting = false; // for stream bytes
  bool decoder_done = false;    // its Code returned; nothing more is kept
  bool mismatch = false;
  bool out_of_memory = false;
  HRESULT decoded = S_OK;       // what the decoder's Code returned
  uint64_t consumed = 0;        // stream bytes the decoder's stream took

  // Keeps what the encoder read, once the decoder is not too far behind;
  // false when there is no memory to keep it.
  bool record(const uint8_t *data, size_t size) {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] {
      return decoder_done || decoder_waiting || input.held() < kVerifyInputWindow;
    });
    recorded += size;
    if (decoder_done)
      return true;
    try {
      input.push(data, size);
    } catch (const std::bad_alloc &) {
      out_of_memory = true;
      changed.notify_all();
      return false;
    }
    return true;
  }

  // Hands what the encoder wrote to the decoder, once it took enough before.
  void hand_over(const uint8_t *data, size_t size) {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] { return decoder_done || stream.held() < kVerifyStreamWindow; });
    streamed += size;
    if (decoder_done)
      return;
    try {
      stream.push(data, size);
    } catch (const std::bad_alloc &) {
      // The decoder would see a gap: it stops, and so does the encoder.
      out_of_memory = true;
    }
    // The decoder has bytes to work on from here, even before it wakes up:
    // the encoder's reads must not run ahead of it meanwhile.
    decoder_waiting = false;
    changed.notify_all();
  }

  // For the decoder: up to `size` stream bytes into `got`, waiting while
  // there are none; 0 once the stream ended. False, with nothing, once the
  // verifier ran out of memory: the stream it has is not the whole stream.
  bool next_stream_bytes(uint8_t *data, size_t size, size_t &got) {
    std::unique_lock<std::mutex> held(lock);
    decoder_waiting = true;
    changed.notify_all();
    changed.wait(held, [&] { return stream.held() > 0 || stream_ended || out_of_memory; });
    decoder_waiting = false;
    if (out_of_memory)
      return false;
    got = stream.take(data, size);
    changed.notify_all();
    return true;
  }

  // For the decoder: compares decoded bytes with the input's. A byte that
  // the encoder had not read when the decoder made it differs too: the
  // encoder writes nothing about a byte before it read it.
  bool compare(const uint8_t *data, size_t size) {
    std::lock_guard<std::mutex> held(lock);
    if (!input.match(data, size)) {
      mismatch = true;
    } else {
      compared += size;
    }
    changed.notify_all();
    return !mismatch;
  }

  // For the decoder: its Code returned; what is kept is no longer needed.
  void done(HRESULT result, uint64_t stream_bytes) {
    std::lock_guard<std::mutex> held(lock);
    decoder_done = true;
    decoded = result;
    consumed = stream_bytes;
    input.clear();
    stream.clear();
    changed.notify_all();
  }
};

namespace {

// The decoder's input: the stream bytes the encoder wrote. Like the output
// below, a local of the decoder's thread, which the decoder only borrows.
class CHandedInStream : public ISequentialInStream {
public:
  explicit CHandedInStream(verifier_channel &channel) : channel_(channel) {}
  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override {
    size_t got = 0;
    bool whole = channel_.next_stream_bytes(static_cast<uint8_t *>(data), size, got);
    if (processed)
      *processed = static_cast<uint32_t>(got);
    return whole ? S_OK : E_OUTOFMEMORY;
  }

private:
  verifier_channel &channel_;
};

// The decoder's output: compared, never kept.
class CComparingOutStream : public ISequentialOutStream {
public:
  explicit CComparingOutStream(verifier_channel &channel) : channel_(channel) {}
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override {
    if (processed)
      *processed = 0;
    if (!channel_.compare(static_cast<const uint8_t *>(data), size))
      return E_FAIL;
    if (processed)
      *processed = size;
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }

private:
  verifier_channel &channel_;
};

class CRecordingInStream : public ISequentialInStream {
public:
  CRecordingInStream(ISequentialInStream *inner, std::shared_ptr<verifier_channel> channel)
      : inner_(inner), channel_(std::move(channel)) {}
  HRESULT Read(void *data, uint32_t size, uint32_t *processed) override {
    if (processed)
      *processed = 0;
    {
      std::lock_guard<std::mutex> held(channel_->lock);
      if (channel_->mismatch || channel_->out_of_memory)
        return E_FAIL;
    }
    uint32_t got = 0;
    HRESULT result = inner_->Read(data, size, &got);
    if (got > 0 && !channel_->record(static_cast<const uint8_t *>(data), got))
      return E_OUTOFMEMORY;
    if (processed)
      *processed = got;
    return result;
  }

private:
  CMyComPtr<ISequentialInStream> inner_;
  std::shared_ptr<verifier_channel> channel_;
};

class CForwardingOutStream : public ISequentialOutStream {
public:
  CForwardingOutStream(ISequentialOutStream *inner, std::shared_ptr<verifier_channel> channel)
      : inner_(inner), channel_(std::move(channel)) {}
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override {
    uint32_t put = 0;
    HRESULT result = inner_->Write(data, size, &put);
    // Only what the stream took is the stream.
    if (put > 0)
      channel_->hand_over(static_cast<const uint8_t *>(data), put);
    if (processed)
      *processed = put;
    return result;
  }
  HRESULT Close() override { return inner_->Close(); }

private:
  CMyComPtr<ISequentialOutStream> inner_;
  std::shared_ptr<verifier_channel> channel_;
};

void decode_handed_stream(verifier_channel *channel, CDecoder *decoder, uint64_t size) {
  HRESULT result;
  try {
    CHandedInStream in(*channel);
    CComparingOutStream out(*channel);
    result = decoder->Code(&in, &out, nullptr, &size, nullptr);
  } catch (const std::bad_alloc &) {
    result = E_OUTOFMEMORY;
  } catch (...) {
    // Nothing may leave the thread; the encoder's side would wait for it.
    result = E_FAIL;
  }
  channel->done(result, decoder->InputProcessed());
}

} // namespace

CStreamVerifier::CStreamVerifier() : channel_(std::make_shared<verifier_channel>()) {}

CStreamVerifier::~CStreamVerifier() {
  if (thread_.joinable())
    Finish();
}

HRESULT CStreamVerifier::Start(const uint8_t (&properties)[5], uint64_t size) {
  decoder_.reset(new (std::nothrow) CDecoder);
  if (!decoder_)
    return E_OUTOFMEMORY;
  HRESULT result = decoder_->SetDecoderProperties2(properties, 5);
  if (result != S_OK)
    return result;
  // The thread starts with every signal held, so that signals go to the
  // threads of whoever started it, as they would without verification.
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  HRESULT started = S_OK;
  try {
    thread_ = std::thread(decode_handed_stream, channel_.get(), decoder_.get(), size);
  } catch (const std::system_error &) {
    started = E_OUTOFMEMORY;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

CMyComPtr<ISequentialInStream> CStreamVerifier::Recording(ISequentialInStream *in) {
  return new CRecordingInStream(in, channel_);
}

CMyComPtr<ISequentialOutStream> CStreamVerifier::Forwarding(ISequentialOutStream *out) {
  return new CForwardingOutStream(out, channel_);
}

verdict CStreamVerifier::Finish() {
  verifier_channel &c = *channel_;
  {
    std::lock_guard<std::mutex> held(c.lock);
    c.stream_ended = true;
    c.changed.notify_all();
  }
  if (thread_.joinable())
    thread_.join();
  std::lock_guard<std::mutex> held(c.lock);
  if (c.out_of_memory || c.decoded == E_OUTOFMEMORY)
    return verdict::out_of_memory;
  if (c.mismatch)
    return verdict::mismatch;
  if (!c.decoder_done || c.decoded != S_OK || c.compared != c.recorded ||
      c.consumed != c.streamed)
    return verdict::unfinished;
  return verdict::verified;
}

size_t CStreamVerifier::PeakInputHeld() const {
  std::lock_guard<std::mutex> held(channel_->lock);
  return channel_->input.peak();
}

size_t CStreamVerifier::PeakStreamHeld() const {
  std::lock_guard<std::mutex> held(channel_->lock);
  return channel_->stream.peak();
}

uint64_t CStreamVerifier::MemoryUsage(const uint8_t (&properties)[5]) {
  uint64_t decoder = CDecoder::MemoryUsage(properties, 5);
  if (decoder == UINT64_MAX)
    return UINT64_MAX;
  return decoder + kVerifyInputWindow + kCoderInBufferSize + kVerifyStreamWindow +
         kCoderOutBufferSize;
}

} // namespace NLZMA
} // namespace NCompress
