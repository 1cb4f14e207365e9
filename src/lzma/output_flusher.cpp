#include "lzma/output_flusher.h"

#include "lzma/interrupt.h"
#include "lzma/named_file.h"
#include "lzma/process.h"

#include <system_error>

namespace lzma {
namespace {

outcome flush_and_publish(input_record &record, bool *waiting) {
  *waiting = false;
  const outcome flushed = flush_named_output(record);
  return flushed == outcome::done ? publish_reported(record, waiting) : flushed;
}

} // namespace

output_flusher::output_flusher() {
  signals_blocked blocked;
  try {
    thread_ = std::thread(&output_flusher::run, this);
  } catch (const std::system_error &) {
    // Flushed on the main thread then.
  }
}

output_flusher::~output_flusher() {
  if (!thread_.joinable())
    return;
  {
    std::lock_guard<std::mutex> held(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void output_flusher::start(input_record &record) {
  if (!thread_.joinable()) {
    result_ = flush_and_publish(record, &waiting_);
    return;
  }
  {
    std::lock_guard<std::mutex> held(lock_);
    pending_ = &record;
  }
  changed_.notify_all();
}

outcome output_flusher::wait(bool *waiting) {
  std::unique_lock<std::mutex> held(lock_);
  changed_.wait(held, [&] { return pending_ == nullptr; });
  *waiting = waiting_;
  return result_;
}

void output_flusher::run() {
  leave_signals_to_others();
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    changed_.wait(held, [&] { return closing_ || pending_ != nullptr; });
    if (pending_ == nullptr)
      return;
    input_record *record = pending_;
    held.unlock();
    bool waiting = false;
    const outcome result = flush_and_publish(*record, &waiting);
    held.lock();
    result_ = result;
    waiting_ = waiting;
    pending_ = nullptr;
    changed_.notify_all();
  }
}

} // namespace lzma
