#include "lzma/progress.h"

#include "codec/counting_streams.h"
#include "lzma/messages.h"
#include "lzma/settings.h"

#include <cstdio>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lzma {
namespace {

// Nothing is shown for runs that end within this time, and the line is
// redrawn at most this often.
constexpr double kFirstDrawSeconds = 1.0;
constexpr double kRedrawSeconds = 0.25;

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string size_text(double bytes) {
  static const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string traffic_text(uint64_t bytes_in, uint64_t bytes_out, double seconds) {
  return size_text(static_cast<double>(bytes_in)) + " -> " +
         size_text(static_cast<double>(bytes_out)) + ", " +
         size_text(static_cast<double>(bytes_in) / seconds) + "/s";
}

// Puts the line in place of the one shown. A line wider than the terminal
// would wrap, and "\r" would then not bring the cursor back to its start.
void draw(std::string line) {
  struct winsize size;
  if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
    line.resize(size.ws_col - 1);
  say_unchecked("\r" + line + "\x1b[K");
}

} // namespace

void input_progress::watch(input_record &record) {
  if (settings.verbosity < 1 || !::isatty(2))
    return;
  shown_ = false;
  name_ = record.name;
  total_ = record.size;
  started_ = now();
  drawn_ = 0;
  in_ = new CCountingInStream(record.in.stream, this);
  out_ = new CCountingOutStream(record.out.stream, this);
  record.in.stream = in_.get();
  record.out.stream = out_.get();
}

void input_progress::unwatch() {
  if (shown_)
    say_unchecked("\r\x1b[K");
  shown_ = false;
  in_.Release();
  out_.Release();
}

void input_progress::moved(uint32_t) {
  double t = now();
  uint64_t bytes_in = in_ ? in_->count() : 0;
  uint64_t bytes_out = out_ ? out_->count() : 0;
  if (t - started_ < kFirstDrawSeconds || t - drawn_ < kRedrawSeconds)
    return;
  drawn_ = t;
  std::string line = name_ + ": ";
  if (total_ != UINT64_MAX && total_ > 0) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3.0f%% ",
                  100.0 * static_cast<double>(bytes_in) / static_cast<double>(total_));
    line += percent;
  }
  line += traffic_text(bytes_in, bytes_out, t - started_);
  draw(line);
  shown_ = true;
}

run_progress::run_progress() : started_(now()) {}

void run_progress::show(size_t files_done, size_t files, uint64_t bytes_in, uint64_t bytes_out) {
  if (settings.verbosity < 1 || !::isatty(2))
    return;
  double t = now();
  if (t - started_ < kFirstDrawSeconds || t - drawn_ < kRedrawSeconds)
    return;
  drawn_ = t;
  draw(std::to_string(files_done) + "/" + std::to_string(files) + " files, " +
       traffic_text(bytes_in, bytes_out, t - started_));
  shown_ = true;
}

void run_progress::clear() {
  if (shown_)
    say_unchecked("\r\x1b[K");
  shown_ = false;
}

} // namespace lzma
