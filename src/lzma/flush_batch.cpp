#include "lzma/flush_batch.h"

#include "lzma/output_file.h"
#include "lzma/process.h"

#include <sys/stat.h>
#include <utility>

namespace lzma {

void flush_batch::wait_for_flush(std::unique_ptr<job> waiting) {
  waiting->record.in.Release();
  waiting->record.out.Release();
  jobs_.push_back(std::move(waiting));
}

void flush_batch::finish(run_summary &summary, const std::function<void(const job &)> &ended) {
  std::vector<std::pair<dev_t, ino_t>> directories;
  std::vector<bool> flushed;
  std::vector<size_t> flush_of(jobs_.size());
  for (size_t i = 0; i < jobs_.size(); ++i) {
    const int fd = jobs_[i]->record.directory->fd;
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
    job &waiting = *jobs_[i];
    add(summary, finish_reported(waiting.record, flushed[flush_of[i]]));
    end_job(waiting);
    ended(waiting);
  }
  jobs_.clear();
}

} // namespace lzma
