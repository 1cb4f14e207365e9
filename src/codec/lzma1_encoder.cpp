#include "codec/lzma1_encoder.h"

#include "codec/buffer_sizes.h"
#include "codec/lzma1_parse.h"
#include "codec/range_encoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <signal.h>
#include <system_error>
#include <thread>

namespace lzma1 {
namespace {

std::atomic<uint64_t> block_size_asked{0};

// The most bytes a block's packed items take per byte of input (packed_items).
constexpr uint64_t kPackedBytesPerInputByte = 3;

// Coded bytes beyond which the coder writes out what it holds within a block,
// and input coded beyond which it writes out what that became: a reader of
// the stream as it is written (the verifier) then keeps little input.
constexpr size_t kOutputChunk = size_t{1} << 16;
constexpr uint64_t kInputPerWrite = uint64_t{1} << 20;

// One thread holds the input as a sliding window: the window behind the
// coder (and this much more, for the byte before a literal and the pages
// around), and ahead of it what the parse may read before its next handover
// (kParseLookAhead), refilled this many bytes at a time.
constexpr uint64_t kKeepBehind = 4096;
constexpr uint64_t kFillPiece = uint64_t{1} << 14;

uint64_t rounded_window(const encoder_settings &settings) {
  return (uint64_t{settings.window} + 15) & ~uint64_t{15};
}

bool sliding(const encoder_settings &settings, uint32_t threads) {
  return threads <= 1 && settings.input_size != kUnknownInputSize;
}

} // namespace

uint64_t block_size(const encoder_settings &settings) {
  uint64_t asked = block_size_asked.load(std::memory_order_relaxed);
  if (asked != 0)
    return asked;
  // A multiple of 16, as the priming is: positions within a block keep the
  // lowest bits that pb and lp look at.
  uint64_t size = std::max<uint64_t>(uint64_t{4} * settings.window, kSmallestBlock);
  return (size + 15) & ~uint64_t{15};
}

uint64_t priming_size(const encoder_settings &settings, uint64_t block_begin) {
  uint64_t window = (uint64_t{settings.window} + 15) & ~uint64_t{15};
  return std::min(window + block_begin % 16, block_begin);
}

void set_block_size_for_tests(uint64_t size) {
  // Kept a multiple of 16, as the priming is, so that positions in a block
  // keep their lowest bits.
  block_size_asked.store((size + 15) & ~uint64_t{15}, std::memory_order_relaxed);
}

parse_settings parse_settings_of(const encoder_settings &settings) {
  parse_settings parse;
  parse.model = settings.model;
  parse.dictionary = settings.window;
  parse.finder = settings.finder;
  parse.mode = settings.fast ? parse_mode::fast : parse_mode::normal;
  parse.nice_length = settings.nice;
  parse.depth = settings.depth;
  return parse;
}

uint64_t encoder_memory(const encoder_settings &settings, uint32_t threads) {
  uint64_t block = block_size(settings);
  uint64_t prime = (uint64_t{settings.window} + 15) & ~uint64_t{15};
  uint64_t per_block = prime + block + block * kPackedBytesPerInputByte;
  uint64_t finder = parse_memory_usage(parse_settings_of(settings));
  uint64_t model = sizeof(encoder_model) +
                   (uint64_t{kLiteralCoderSize} << (settings.model.lc + settings.model.lp)) *
                       sizeof(Probability);
  // One thread parses and codes one block at a time, coding the items as
  // they are decided, over the block and its priming or, the input's size
  // known, over the window and the read-ahead; with several, each parses
  // one and holds its items while the calling thread codes one more, and
  // keeps the window that primes the next block.
  if (sliding(settings, threads))
    return model + finder + prime + kKeepBehind + kParseLookAhead + kFillPiece + kOutputChunk;
  if (threads <= 1)
    return model + prime + block + finder + kOutputChunk;
  return model + uint64_t{threads} * (per_block + finder) + per_block + prime + kOutputChunk;
}

uint64_t encoder_read_ahead(const encoder_settings &settings, uint32_t threads) {
  if (sliding(settings, threads))
    return kInputPerWrite + kParseLookAhead + kFillPiece;
  if (threads <= 1)
    return block_size(settings);
  return (uint64_t{threads} + 1) * block_size(settings);
}

namespace {

// A block's items held until the block's turn to be coded, packed into a
// byte or two each as a rule: one tag byte, whose low three bits say where
// the distance is (0 none, 1-4 the packer's rep 0-3, 5 a number after the
// tag) and whose high five bits the length (1-31, or 31 for a number after
// the tag giving length - 32). The packer keeps reps as the coder does
// (a repeat of two bytes or more moves its distance to the front), so that
// literals, short repeats and repeats of a recent distance take one byte.
// An item of two to 31 bytes takes six at the most, a longer one eight: three
// per byte of input. (A one-byte item with a distance that is no rep would
// take six; the parsers make one only for their rep 0, which the packer's
// rep 0 is.)
class packed_items {
public:
  void add(coded_item item) {
    unsigned where = 5;
    if (item.length == 1 && item.distance == 0) {
      where = 0;
    } else {
      for (unsigned i = 0; i < 4; ++i)
        if (reps_[i] == item.distance) {
          where = 1 + i;
          break;
        }
    }
    unsigned length_code = item.length <= 31 ? item.length - 1 : 31;
    bytes_.push_back(static_cast<uint8_t>(length_code << 3 | where));
    if (length_code == 31)
      put_number(item.length - 32);
    if (where == 5)
      put_number(item.distance);
    if (item.length >= 2)
      move_to_front(reps_, item.distance);
  }
  size_t size() const { return bytes_.size(); }
  // The bytes packed since the last take, which hold whole items: the
  // packer's reps run on, and so do a reader's across the pieces.
  std::vector<uint8_t> take() {
    std::vector<uint8_t> bytes;
    bytes.swap(bytes_);
    return bytes;
  }

  // Reads the items back in order, piece by piece as take gave them.
  class reader {
  public:
    void start(const std::vector<uint8_t> &piece) {
      next_ = piece.data();
      end_ = piece.data() + piece.size();
    }
    // Up to `room` items of the piece into `out`; their count, 0 at its end.
    size_t read(coded_item *out, size_t room) {
      size_t count = 0;
      while (count < room && next_ < end_) {
        unsigned tag = *next_++;
        coded_item item;
        item.length = (tag >> 3) + 1;
        if (item.length == 32)
          item.length = 32 + get_number();
        unsigned where = tag & 7;
        item.distance = where == 0 ? 0 : where <= 4 ? reps_[where - 1] : get_number();
        if (item.length >= 2)
          move_to_front(reps_, item.distance);
        out[count++] = item;
      }
      return count;
    }

  private:
    uint32_t get_number() {
      uint32_t value = 0;
      for (unsigned shift = 0; next_ < end_; shift += 7) {
        uint8_t byte = *next_++;
        value |= static_cast<uint32_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
          break;
      }
      return value;
    }
    const uint8_t *next_ = nullptr;
    const uint8_t *end_ = nullptr;
    uint32_t reps_[4] = {1, 1, 1, 1};
  };

private:
  static void move_to_front(uint32_t (&reps)[4], uint32_t distance) {
    unsigned at = 3;
    for (unsigned i = 0; i < 3; ++i)
      if (reps[i] == distance) {
        at = i;
        break;
      }
    for (unsigned i = at; i > 0; --i)
      reps[i] = reps[i - 1];
    reps[0] = distance;
  }
  void put_number(uint32_t value) {
    while (value >= 0x80) {
      bytes_.push_back(static_cast<uint8_t>(value | 0x80));
      value >>= 7;
    }
    bytes_.push_back(static_cast<uint8_t>(value));
  }

  std::vector<uint8_t> bytes_;
  uint32_t reps_[4] = {1, 1, 1, 1};
};

// Packed bytes of items a worker gathers before it hands them to the coder.
constexpr size_t kItemPiece = size_t{1} << 16;

// One block: its bytes with the priming before them, and its items.
struct block_job {
  std::vector<uint8_t> data; // priming, then the block
  uint64_t begin = 0;        // the absolute position of the block's first byte
  uint64_t prime = 0;        // bytes of priming at the front of data
  packed_items packer;       // the worker's
  // Under the pool's lock: pieces of packed items handed over and not yet
  // coded, the parse's outcome, and whether it has ended. The coder codes
  // the pieces of the block whose turn it is as they come, so that block's
  // items are never held whole.
  std::deque<std::vector<uint8_t>> pieces;
  HRESULT result = S_OK;
  bool done = false;
};

// Parses the job's block, handing `hand` each piece of packed items.
template <class Hand> HRESULT run_parse(const encoder_settings &settings, block_job &job, Hand hand) {
  struct packing_sink : item_sink {
    packing_sink(packed_items &p, Hand &h) : packed(p), hand(h) {}
    void take(const coded_item *items, size_t count) override {
      for (size_t i = 0; i < count; ++i)
        packed.add(items[i]);
      if (packed.size() >= kItemPiece)
        hand(packed.take());
    }
    packed_items &packed;
    Hand &hand;
  } sink(job.packer, hand);
  try {
    parse_block(parse_settings_of(settings), job.data.data(), job.prime, job.data.size(), 0,
                job.data.size(), sink);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Worker threads that parse the blocks they are handed, in the order handed.
// What they share lives as long as the last of them: a pool given up before
// its blocks are parsed (a Write failed) lets its busy threads finish their
// block on their own rather than making the caller wait for them.
class parse_pool {
public:
  parse_pool(const encoder_settings &settings, uint32_t threads)
      : shared_(std::make_shared<shared_state>(settings)) {
    // The workers take no asynchronous signal: the program's handlers run on
    // the threads it chose. A thread starts with its creator's mask.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    // A thread that cannot be had only leaves fewer workers: the blocks and
    // therefore the stream stay the same.
    try {
      for (uint32_t i = 0; i < threads; ++i) {
        std::shared_ptr<shared_state> shared = shared_;
        workers_.emplace_back([shared] { work(*shared); });
      }
    } catch (const std::system_error &) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~parse_pool() {
    bool busy;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->stopping = true;
      shared_->queue.clear();
      busy = shared_->busy != 0;
    }
    shared_->work_ready.notify_all();
    for (std::thread &worker : workers_) {
      if (busy)
        worker.detach();
      else
        worker.join();
    }
  }
  bool empty() const { return workers_.empty(); }
  void submit(const std::shared_ptr<block_job> &job) {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->queue.push_back(job);
    }
    shared_->work_ready.notify_one();
  }
  // The next piece of the job's packed items, waiting for it: false once
  // the parse has ended and every piece has been taken.
  bool next_piece(block_job &job, std::vector<uint8_t> &piece) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->job_done.wait(lock, [&job] { return job.done || !job.pieces.empty(); });
    if (job.pieces.empty())
      return false;
    piece = std::move(job.pieces.front());
    job.pieces.pop_front();
    return true;
  }
  // The parse's outcome, once next_piece gave false.
  HRESULT result(const block_job &job) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return job.result;
  }

private:
  struct shared_state {
    explicit shared_state(const encoder_settings &s) : settings(s) {}
    const encoder_settings settings;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable job_done;
    std::deque<std::shared_ptr<block_job>> queue;
    unsigned busy = 0; // workers parsing a block
    bool stopping = false;
  };

  static void work(shared_state &shared) {
    for (;;) {
      std::shared_ptr<block_job> job;
      {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.work_ready.wait(lock, [&shared] { return shared.stopping || !shared.queue.empty(); });
        if (shared.stopping)
          return;
        job = std::move(shared.queue.front());
        shared.queue.pop_front();
        ++shared.busy;
      }
      block_job &parsed = *job;
      auto hand = [&shared, &parsed](std::vector<uint8_t> &&piece) {
        {
          std::lock_guard<std::mutex> lock(shared.mutex);
          parsed.pieces.push_back(std::move(piece));
        }
        shared.job_done.notify_all();
      };
      HRESULT result = run_parse(shared.settings, parsed, hand);
      std::vector<uint8_t> last = parsed.packer.take();
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (!last.empty())
          parsed.pieces.push_back(std::move(last));
        parsed.result = result;
        parsed.done = true;
        --shared.busy;
      }
      shared.job_done.notify_all();
    }
  }

  std::shared_ptr<shared_state> shared_;
  std::vector<std::thread> workers_;
};

// Reads the block at `begin`, after `history` (the last bytes before it, at
// least its priming), into a new job; none at the end of the input.
HRESULT read_block(ISequentialInStream *in, const encoder_settings &settings, uint64_t begin,
                   const std::vector<uint8_t> &history, std::shared_ptr<block_job> &job) {
  uint64_t size = block_size(settings);
  std::shared_ptr<block_job> next = std::make_shared<block_job>();
  next->begin = begin;
  next->prime = priming_size(settings, begin);
  next->data.assign(history.end() - static_cast<ptrdiff_t>(next->prime), history.end());
  size_t have = next->data.size();
  uint64_t wanted = next->prime + size;
  // A block is read in pieces; once the input is known to fill more than a
  // piece, the room for all of it is taken at once.
  while (have < wanted) {
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(wanted - have, kCoderInBufferSize));
    if (have - next->prime >= kCoderInBufferSize && next->data.capacity() < wanted)
      next->data.reserve(static_cast<size_t>(wanted));
    next->data.resize(have + piece);
    uint32_t got = 0;
    HRESULT result = in->Read(next->data.data() + have, piece, &got);
    if (result != S_OK)
      return result;
    have += got;
    next->data.resize(have);
    if (got == 0)
      break;
  }
  if (have > next->prime)
    job = std::move(next);
  else
    job.reset();
  return S_OK;
}

HRESULT write_out(ISequentialOutStream *out, RangeEncoder &coder) {
  std::vector<uint8_t> &bytes = coder.output();
  HRESULT result = WriteFully(out, bytes.data(), bytes.size());
  bytes.clear();
  return result;
}

// Codes the items of the bytes data[begin, end) in order as they come,
// writing out what they became now and then. data[history, begin) are the
// bytes before them that a match may reach; `pos` is the absolute position
// of data[begin]. A failure stays: later items are not coded.
class block_coder {
public:
  block_coder(const encoder_settings &settings, const uint8_t *data, uint64_t history,
              uint64_t begin, uint64_t end, uint64_t pos, encoder_model &model,
              RangeEncoder &coder, ISequentialOutStream *out)
      : settings_(settings), model_(model), coder_(coder), out_(out), data_(data),
        history_(data + history), cur_(data + begin), end_(data + end), pos_(pos),
        written_at_(pos) {}

  // E_FAIL for an item that reaches beyond the block, before the bytes at
  // hand or beyond the window, or a repeat without a distance: a fault of
  // the parse that no decoder could follow.
  HRESULT take(const coded_item *items, size_t count) {
    for (size_t i = 0; i < count && result_ == S_OK; ++i) {
      const coded_item item = items[i];
      if (item.length == 0 || item.length > static_cast<uint64_t>(end_ - cur_) ||
          item.distance > static_cast<uint64_t>(cur_ - history_) ||
          item.distance > settings_.window || (item.length >= 2 && item.distance == 0)) {
        result_ = E_FAIL;
        break;
      }
      code_item(model_, coder_, item, cur_, pos_);
      cur_ += item.length;
      pos_ += item.length;
      if (coder_.output().size() >= kOutputChunk || pos_ - written_at_ >= kInputPerWrite) {
        result_ = write_out(out_, coder_);
        written_at_ = pos_;
      }
    }
    return result_;
  }
  // After the last item: E_FAIL unless the items covered the block.
  HRESULT finish() {
    if (result_ == S_OK && cur_ != end_)
      result_ = E_FAIL;
    if (result_ == S_OK)
      result_ = write_out(out_, coder_);
    return result_;
  }
  // The offset in `data` of the next byte to code.
  uint64_t offset() const { return static_cast<uint64_t>(cur_ - data_); }
  uint64_t position() const { return pos_; }
  HRESULT result() const { return result_; }

private:
  const encoder_settings &settings_;
  encoder_model &model_;
  RangeEncoder &coder_;
  ISequentialOutStream *out_;
  const uint8_t *data_;
  const uint8_t *history_;
  const uint8_t *cur_;
  const uint8_t *end_;
  uint64_t pos_;
  uint64_t written_at_;
  HRESULT result_ = S_OK;
};

// Codes the job's items as its worker hands them over.
HRESULT code_block(const encoder_settings &settings, parse_pool &pool, block_job &job,
                   encoder_model &model, RangeEncoder &coder, ISequentialOutStream *out) {
  block_coder block(settings, job.data.data(), 0, job.prime, job.data.size(), job.begin, model,
                    coder, out);
  packed_items::reader reader;
  std::vector<uint8_t> piece;
  coded_item items[1024];
  while (pool.next_piece(job, piece)) {
    reader.start(piece);
    while (size_t count = reader.read(items, sizeof items / sizeof items[0]))
      if (block.take(items, count) != S_OK)
        return block.result();
  }
  HRESULT parsed = pool.result(job);
  if (parsed != S_OK)
    return parsed;
  return block.finish();
}

// Thrown through a parse whose items can no longer be coded, to end it early.
struct coding_stopped {};

// The input of one thread: one mapping as large as a block and its priming,
// of which only the bytes in use are kept, the rest given back to the system
// and made unreadable, so that a read outside them faults rather than sees
// another byte. Offset 0 is the priming's first byte.
class input_window {
public:
  input_window() = default;
  ~input_window() {
    if (base_ != nullptr)
      munmap(base_, size_);
  }
  input_window(const input_window &) = delete;
  input_window &operator=(const input_window &) = delete;

  // E_OUTOFMEMORY when the addresses cannot be had.
  HRESULT reserve(uint64_t bytes) {
    page_ = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    size_ = static_cast<size_t>(up(bytes + kCoderInBufferSize));
    void *p = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
      return E_OUTOFMEMORY;
    base_ = static_cast<uint8_t *>(p);
    return S_OK;
  }
  uint8_t *data() const { return base_; }
  uint64_t filled() const { return filled_; }
  bool ended() const { return ended_; }

  // Reads until `end` bytes are held or the input ends.
  HRESULT fill(ISequentialInStream *in, uint64_t end) {
    while (filled_ < end && !ended_) {
      HRESULT result =
          read_once(in, static_cast<uint32_t>(std::min<uint64_t>(end - filled_, kCoderInBufferSize)));
      if (result != S_OK)
        return result;
    }
    return S_OK;
  }
  // Reads what one Read gives beyond the bytes held: whether the input goes
  // on.
  HRESULT probe(ISequentialInStream *in) {
    return ended_ ? S_OK : read_once(in, kCoderInBufferSize);
  }
  // One Read of up to `piece` bytes after those held, into pages opened for
  // it; a Read of nothing ends the input.
  HRESULT read_once(ISequentialInStream *in, uint32_t piece) {
    HRESULT result = open_to(filled_ + piece);
    if (result != S_OK)
      return result;
    uint32_t got = 0;
    result = in->Read(base_ + filled_, piece, &got);
    if (result != S_OK)
      return result;
    filled_ += got;
    if (got == 0)
      ended_ = true;
    return S_OK;
  }
  // Makes the bytes up to `end` readable (zeros beyond those read).
  HRESULT open_to(uint64_t end) {
    uint64_t hi = std::min<uint64_t>(up(end), size_);
    if (hi <= open_end_)
      return S_OK;
    if (mprotect(base_ + open_end_, hi - open_end_, PROT_READ | PROT_WRITE) != 0)
      return E_OUTOFMEMORY;
    open_end_ = hi;
    return S_OK;
  }
  // Gives back the pages wholly before `offset`.
  void drop_before(uint64_t offset) {
    uint64_t lo = std::min(down(offset), open_end_);
    if (lo > open_begin_) {
      close(open_begin_, lo);
      open_begin_ = lo;
    }
  }
  // Moves the bytes from `offset` on to the front, where the next block's
  // priming starts, giving back the pages behind them as it goes.
  HRESULT move_to_front(uint64_t offset) {
    const uint64_t count = filled_ - offset;
    const uint64_t front = up(count);
    if (offset == 0)
      return S_OK;
    if (down(offset) < front) {
      // Overlapping (blocks smaller than the window, as tests make them):
      // in one move.
      if (mprotect(base_, open_end_, PROT_READ | PROT_WRITE) != 0)
        return E_OUTOFMEMORY;
      std::memmove(base_, base_ + offset, static_cast<size_t>(count));
      open_begin_ = 0;
    } else {
      if (mprotect(base_, static_cast<size_t>(front), PROT_READ | PROT_WRITE) != 0)
        return E_OUTOFMEMORY;
      // The pages behind each piece copied go at once, so that the window
      // is not held twice.
      constexpr uint64_t kPiece = uint64_t{1} << 20;
      uint64_t closed = std::max(open_begin_, front);
      for (uint64_t done = 0; done < count;) {
        uint64_t piece = std::min(kPiece, count - done);
        std::memcpy(base_ + done, base_ + offset + done, static_cast<size_t>(piece));
        done += piece;
        uint64_t lo = std::min(down(offset + done), open_end_);
        if (lo > closed) {
          close(closed, lo);
          closed = lo;
        }
      }
      open_begin_ = 0;
    }
    if (open_end_ > front)
      close(front, open_end_);
    open_end_ = front;
    filled_ = count;
    return S_OK;
  }

private:
  uint64_t up(uint64_t n) const { return (n + page_ - 1) / page_ * page_; }
  uint64_t down(uint64_t n) const { return n / page_ * page_; }
  void close(uint64_t lo, uint64_t hi) {
    madvise(base_ + lo, static_cast<size_t>(hi - lo), MADV_DONTNEED);
    mprotect(base_ + lo, static_cast<size_t>(hi - lo), PROT_NONE);
  }

  uint8_t *base_ = nullptr;
  size_t size_ = 0;
  uint64_t page_ = 4096;
  // Readable pages: [open_begin_, open_end_); bytes read: [0, filled_).
  uint64_t open_begin_ = 0;
  uint64_t open_end_ = 0;
  uint64_t filled_ = 0;
  bool ended_ = false;
};

// Thrown through a parse whose input ended before the size it was to have.
struct input_short {};

// One thread: each block parsed over its priming on the calling thread, its
// items coded as they are decided. The input's size known, a block's bytes
// are read as the parse needs them and given back once the window has
// passed them; not known, a block is read whole first, to find its end.
HRESULT encode_one_thread(const encoder_settings &settings, ISequentialInStream *in,
                          ISequentialOutStream *out) {
  encoder_model model;
  model.start(settings.model);
  RangeEncoder coder;
  // Room for a chunk and the item that passes it, so that the bytes held
  // never double on the way.
  coder.output().reserve(kOutputChunk + 4096);
  const uint64_t block = block_size(settings);
  const uint64_t window = rounded_window(settings);
  input_window input;
  HRESULT result = input.reserve(window + 16 + block);
  if (result != S_OK)
    return result;
  const parse_settings parse = parse_settings_of(settings);
  uint64_t begin = 0; // absolute position of the block's first byte
  for (;;) {
    const uint64_t prime = priming_size(settings, begin);
    const uint64_t origin = begin - prime; // the absolute position of offset 0
    const bool known = settings.input_size != kUnknownInputSize && settings.input_size > begin;
    uint64_t end = known ? std::min(begin + block, settings.input_size) : begin + block;
    result = input.fill(in, (known ? std::min(begin + kParseLookAhead + kFillPiece, end) : end) - origin);
    if (result != S_OK)
      return result;
    if (input.ended())
      end = std::min(end, origin + input.filled());
    if (end == begin)
      break;

    struct sliding_sink : item_sink {
      sliding_sink(block_coder &b, input_window &w, ISequentialInStream *s, uint64_t e,
                   uint64_t keep)
          : block(b), input(w), in(s), end(e), keep_behind(keep) {}
      void take(const coded_item *items, size_t count) override {
        if (block.take(items, count) != S_OK)
          throw coding_stopped();
        const uint64_t at = block.offset();
        if (input.filled() < std::min(at + kParseLookAhead, end)) {
          result = input.fill(in, std::min(at + kParseLookAhead + kFillPiece, end));
          if (result != S_OK)
            throw coding_stopped();
          if (input.filled() < end && input.ended()) {
            // Short of its size: what the parse reads from here on is
            // zeros, and its items go no further.
            result = input.open_to(end);
            throw input_short();
          }
        }
        if (at > keep_behind)
          input.drop_before(at - keep_behind);
      }
      block_coder &block;
      input_window &input;
      ISequentialInStream *in;
      uint64_t end;
      uint64_t keep_behind;
      HRESULT result = S_OK;
    };

    block_coder coded(settings, input.data(), 0, prime, end - origin, begin, model, coder, out);
    sliding_sink sink(coded, input, in, end - origin, window + kKeepBehind);
    bool short_input = false;
    try {
      parse_block(parse, input.data(), prime, end - origin, 0, end - origin, sink);
    } catch (const coding_stopped &) {
    } catch (const input_short &) {
      short_input = true;
    }
    if (sink.result != S_OK)
      return sink.result;
    if (coded.result() != S_OK)
      return coded.result();
    if (short_input) {
      // The input ended before its size: the rest of it parsed anew, over
      // the window before it, and the stream ends there.
      const uint64_t at = coded.offset();
      const uint64_t last = input.filled();
      const uint64_t history = at - std::min(at, window);
      block_coder rest(settings, input.data(), history, at, last, coded.position(), model, coder,
                       out);
      struct coding_sink : item_sink {
        explicit coding_sink(block_coder &b) : block(b) {}
        void take(const coded_item *items, size_t count) override {
          if (block.take(items, count) != S_OK)
            throw coding_stopped();
        }
        block_coder &block;
      } rest_sink(rest);
      if (last > at) {
        try {
          parse_block(parse, input.data(), at, last, history, last, rest_sink);
        } catch (const coding_stopped &) {
        }
      }
      result = rest.finish();
      if (result != S_OK)
        return result;
      begin = origin + last;
      break;
    }
    result = coded.finish();
    if (result != S_OK)
      return result;
    // The block that ends where the size said the input does: whether it
    // really ends there.
    if (known && end == settings.input_size) {
      result = input.probe(in);
      if (result != S_OK)
        return result;
    }
    const uint64_t next = end;
    if (input.ended() && input.filled() == next - origin) {
      begin = next;
      break;
    }
    result = input.move_to_front(next - priming_size(settings, next) - origin);
    if (result != S_OK)
      return result;
    begin = next;
  }
  if (settings.end_marker)
    code_end_marker(model, coder, begin);
  coder.flush();
  return write_out(out, coder);
}

HRESULT encode_blocks(const encoder_settings &settings, uint32_t threads,
                      ISequentialInStream *in, ISequentialOutStream *out) {
  std::unique_ptr<parse_pool> pool;
  if (threads > 1) {
    pool.reset(new parse_pool(settings, threads));
    if (pool->empty())
      pool.reset();
  }
  if (!pool)
    return encode_one_thread(settings, in, out);
  encoder_model model;
  model.start(settings.model);
  RangeEncoder coder;
  std::deque<std::shared_ptr<block_job>> in_flight;
  // The newest bytes read: what primes the next block.
  std::vector<uint8_t> history;
  uint64_t next_begin = 0;
  bool input_ended = false;
  const size_t most_in_flight = threads;
  // Reads blocks (handing them to the workers) until that many are parsed
  // or being parsed, or the input has ended.
  auto fill = [&]() -> HRESULT {
    while (!input_ended && in_flight.size() < most_in_flight) {
      std::shared_ptr<block_job> job;
      HRESULT result = read_block(in, settings, next_begin, history, job);
      if (result != S_OK)
        return result;
      if (!job || job->data.size() - job->prime < block_size(settings))
        input_ended = true;
      if (!job)
        break;
      next_begin += job->data.size() - job->prime;
      uint64_t keep = priming_size(settings, next_begin);
      history.assign(job->data.end() - static_cast<ptrdiff_t>(keep), job->data.end());
      pool->submit(job);
      in_flight.push_back(std::move(job));
    }
    return S_OK;
  };
  for (;;) {
    HRESULT result = fill();
    if (result != S_OK)
      return result;
    if (in_flight.empty())
      break;
    std::shared_ptr<block_job> job = std::move(in_flight.front());
    in_flight.pop_front();
    // The next block goes to the workers before this one is coded, so that
    // one is ready for the worker that ends this one's parse.
    result = fill();
    if (result != S_OK)
      return result;
    result = code_block(settings, *pool, *job, model, coder, out);
    if (result != S_OK)
      return result;
  }
  if (settings.end_marker)
    code_end_marker(model, coder, next_begin);
  coder.flush();
  return write_out(out, coder);
}

} // namespace

HRESULT encode_stream(const encoder_settings &settings, uint32_t threads,
                      ISequentialInStream *in, ISequentialOutStream *out) {
  try {
    return encode_blocks(settings, std::max<uint32_t>(threads, 1), in, out);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error &) {
    return E_OUTOFMEMORY;
  }
}

} // namespace lzma1
