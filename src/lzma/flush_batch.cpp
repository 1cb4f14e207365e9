#include "lzma/flush_batch.h"

#include "lzma/output_file.h"
#include "lzma/process.h"

#include <algorithm>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lzma {
namespace {

// A batch that has waited this long is finished: one flush of its directory
// (about a millisecond on a local disk) is then a small part of the time.
constexpr double kLongestWait = 0.1;

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

flush_batch::flush_batch(size_t most) : most_(std::clamp<size_t>(most, 1, kMost)) {}

bool flush_batch::due() const {
  return full() || (!jobs_.empty() && now() - first_waited_ >= kLongestWait);
}

bool flush_batch::holds_any(const std::vector<std::string> &keys) const {
  for (const waiting &w : jobs_)
    for (const std::string &key : w.held->names)
      if (std::find(keys.begin(), keys.end(), key) != keys.end())
        return true;
  return false;
}

void flush_batch::wait_for_flush(std::unique_ptr<job> held) {
  if (!close_)
    held->record.in.release();
  held->record.out.release();
  if (jobs_.empty())
    first_waited_ = now();
  jobs_.push_back({std::move(held), true, outcome::done});
}

void flush_batch::wait_in_line(std::unique_ptr<job> ended, outcome result) {
  ended->record.in.release();
  ended->record.out.release();
  if (jobs_.empty())
    first_waited_ = now();
  jobs_.push_back({std::move(ended), false, result});
}

void flush_batch::finish(run_summary &summary, const std::function<void(const job &)> &ended) {
  std::vector<std::pair<dev_t, ino_t>> directories;
  std::vector<bool> flushed;
  std::vector<size_t> flush_of(jobs_.size());
  for (size_t i = 0; i < jobs_.size(); ++i) {
    if (!jobs_[i].replaces)
      continue;
    const int fd = jobs_[i].held->record.directory->fd;
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    size_t d = 0;
    while (d < directories.size() &&
           !(known && directories[d] == std::make_pair(st.st_dev, st.st_ino)))
      ++d;
    if (d == directories.size()) {
      directories.emplace_back(known ? st.st_dev : 0, known ? st.st_ino : 0);
      flushed.push_back(flush_output_directory(fd));
    }
    flush_of[i] = d;
  }
  for (size_t i = 0; i < jobs_.size(); ++i) {
    job &held = *jobs_[i].held;
    if (!jobs_[i].replaces) {
      add(summary, jobs_[i].result);
    } else {
      add(summary, finish_reported(held.record, flushed[flush_of[i]]));
      if (close_ && held.record.in.fd >= 0) {
        // Closed here first, so that the other one is the last.
        const int last = ::dup(held.record.in.fd);
        held.record.in.release();
        if (last >= 0)
          close_(last);
      }
    }
    end_job(held);
    if (ended)
      ended(held);
  }
  jobs_.clear();
}

size_t one_coder_batch() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return flush_batch::kMost;
  // A quarter of what the limit leaves beside the few that one input holds,
  // at three for each (its directory, itself, and one removed input left to
  // close).
  const uint64_t soft = static_cast<uint64_t>(limit.rlim_cur);
  return static_cast<size_t>(std::clamp<uint64_t>(soft > 16 ? (soft - 16) / 12 : 1, 1,
                                                  flush_batch::kMost));
}

} // namespace lzma
