/*
 * Hands completed outputs from the main thread to a few workers through one queue under lock_.
 * start() appends a flush; a worker claims it by advancing next_, flushes it without the lock,
 * then waits until renamed_ reaches its number before renaming, so flushes overlap but renames do
 * not. take_oldest() removes entries from the front once they are over. With no workers, start()
 * does the whole job itself and queues an entry that is already over.
 */
#include "lzma/output_flusher.h"

#include "lzma/interrupt.h"
#include "lzma/named_file.h"
#include "lzma/process.h"

#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace lzma {

output_flusher::output_flusher() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY)
    return;
  signals_blocked blocked;
  threads_.reserve(kAtOnce);
  for (size_t i = 0; i < kAtOnce; ++i) {
    try {
      threads_.emplace_back(&output_flusher::run, this);
    } catch (const std::system_error &) {
      break;  // fewer threads, or the flushes on the main thread
    }
  }
}

output_flusher::~output_flusher() {
  {
    std::lock_guard<std::mutex> held(lock_);
    closing_ = true;
  }
  work_.notify_all();
  changed_.notify_all();
  for (std::thread &thread : threads_)
    thread.join();
}

void output_flusher::start(input_record &record) {
  auto next = std::make_unique<flush>();
  next->record = &record;
  next->number = started_++;
  if (threads_.empty()) {
    const outcome flushed = flush_named_output(record);
    next->result = flushed == outcome::done ? publish_reported(record, &next->waiting) : flushed;
    next->over = true;
    std::lock_guard<std::mutex> held(lock_);
    flushes_.push_back(std::move(next));
    next_ = flushes_.size();
    return;
  }
  {
    std::lock_guard<std::mutex> held(lock_);
    flushes_.push_back(std::move(next));
  }
  work_.notify_one();
}

void output_flusher::close_later(int fd, size_t most) {
  bool handed = false;
  if (!threads_.empty()) {
    std::lock_guard<std::mutex> held(lock_);
    if (closes_.size() < most) {
      closes_.push_back(fd);
      handed = true;
    }
  }
  if (handed)
    work_.notify_one();
  else
    ::close(fd);
}

bool output_flusher::oldest_over() {
  std::lock_guard<std::mutex> held(lock_);
  return !flushes_.empty() && flushes_.front()->over;
}

outcome output_flusher::take_oldest(bool *waiting) {
  std::unique_lock<std::mutex> held(lock_);
  // Needs at least one flush under way, since front() of an empty deque is undefined.
  changed_.wait(held, [&] { return flushes_.front()->over; });
  const std::unique_ptr<flush> oldest = std::move(flushes_.front());
  flushes_.pop_front();
  // next_ is an index into flushes_, so it moves down with the entries: with three queued and two
  // claimed it goes from 2 to 1 and still points at the third.
  next_ -= 1;
  taken_ += 1;
  *waiting = oldest->waiting;
  return oldest->result;
}

void output_flusher::run() {
  leave_signals_to_others();
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    work_.wait(held, [&] { return closing_ || next_ < flushes_.size() || !closes_.empty(); });
    // Descriptors are closed only when no flush is left to claim. The exit below comes after both,
    // so the destructor's join leaves no queued work behind.
    if (next_ >= flushes_.size() && !closes_.empty()) {
      const int fd = closes_.back();
      closes_.pop_back();
      held.unlock();
      ::close(fd);
      held.lock();
      continue;
    }
    if (next_ >= flushes_.size())
      return;  // closing, and nothing is left to take
    // The deque holds pointers, so this reference survives entries being added or removed while
    // the lock is free.
    flush &mine = *flushes_[next_++];
    held.unlock();
    const outcome flushed = flush_named_output(*mine.record);
    held.lock();
    // The renames keep the order of the inputs.
    changed_.wait(held, [&] { return renamed_ == mine.number; });
    bool waiting = false;
    outcome result = flushed;
    // A verification that failed ends the run as a failed rename does.
    stopped_ = stopped_ || flushed == outcome::stopped;
    if (flushed == outcome::done && stopped_) {
      result = outcome::stopped;  // the run ends before it: its output goes
    } else if (flushed == outcome::done) {
      // The lock is free during the rename, but renamed_ still holds this number, so no other
      // worker gets past the wait above.
      held.unlock();
      result = publish_reported(*mine.record, &waiting);
      held.lock();
      stopped_ = stopped_ || result == outcome::stopped;
    }
    mine.result = result;
    mine.waiting = waiting;
    mine.over = true;
    // Counted after a failure too, or the workers with later numbers would wait for ever.
    renamed_ += 1;
    changed_.notify_all();
  }
}

} // namespace lzma
