#include "lzma/progress.h"

#include "codec/counting_streams.h"
#include "lzma/messages.h"
#include "lzma/settings.h"

#include <cmath>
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
// The time left is estimated from the rate so far, which the first seconds
// (the coder's set-up, a cold disk cache) would make swing.
constexpr double kEstimateSeconds = 3.0;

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

// ", M:SS left" (or H:MM:SS) when `done` of `total` bytes took `seconds` and
// the rest goes at the same rate; empty while that cannot be told: the total
// is not known, too little time has passed, nothing or everything was read
// (an input that grows reads more than its size).
std::string time_left_text(uint64_t done, uint64_t total, double seconds) {
  if (total == UINT64_MAX || seconds < kEstimateSeconds || done == 0 || done >= total)
    return "";
  const double left = std::ceil(seconds * static_cast<double>(total - done) /
                                static_cast<double>(done));
  const auto whole = static_cast<unsigned long long>(left);
  char text[48];
  if (whole < 3600)
    std::snprintf(text, sizeof text, ", %llu:%02llu left", whole / 60, whole % 60);
  else
    std::snprintf(text, sizeof text, ", %llu:%02llu:%02llu left", whole / 3600, whole / 60 % 60,
                  whole % 60);
  return text;
}

// Puts the line in place of the one shown. A line wider than the terminal
// would wrap, and "\r" would then not bring the cursor back to its start.
void draw(progress_screen &screen, std::string line) {
  const unsigned columns = screen.columns();
  if (columns > 1 && line.size() >= columns)
    line.resize(columns - 1);
  screen.put("\r" + line + "\x1b[K");
}

} // namespace

bool progress_screen::wanted() const { return settings.verbosity >= 1 && ::isatty(2); }

double progress_screen::now() const {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

unsigned progress_screen::columns() const {
  struct winsize size;
  return ::ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void progress_screen::put(const std::string &text) { say_unchecked(text); }

progress_screen &standard_error_screen() {
  static progress_screen screen;
  return screen;
}

void input_progress::watch(input_record &record) {
  if (!screen_.wanted())
    return;
  shown_ = false;
  name_ = record.name;
  total_ = record.size;
  started_ = screen_.now();
  drawn_ = 0;
  in_ = new CCountingInStream(record.in.stream, this);
  out_ = new CCountingOutStream(record.out.stream, this);
  record.in.stream = in_.get();
  record.out.stream = out_.get();
}

void input_progress::unwatch() {
  if (shown_)
    screen_.put("\r\x1b[K");
  shown_ = false;
  in_.Release();
  out_.Release();
}

void input_progress::moved(uint32_t) {
  const double t = screen_.now();
  const uint64_t bytes_in = in_ ? in_->count() : 0;
  const uint64_t bytes_out = out_ ? out_->count() : 0;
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
  line += traffic_text(bytes_in, bytes_out, t - started_) +
          time_left_text(bytes_in, total_, t - started_);
  draw(screen_, line);
  shown_ = true;
}

run_progress::run_progress(progress_screen &screen) : screen_(screen), started_(screen.now()) {}

void run_progress::size_with(std::function<uint64_t()> total) { sizer_ = std::move(total); }

void run_progress::show(size_t files_done, size_t files, uint64_t bytes_in, uint64_t bytes_out) {
  if (!screen_.wanted())
    return;
  const double t = screen_.now();
  if (t - started_ < kFirstDrawSeconds || t - drawn_ < kRedrawSeconds)
    return;
  drawn_ = t;
  if (sizer_ && t - started_ >= kEstimateSeconds) {
    total_ = sizer_();
    sizer_ = nullptr;
  }
  draw(screen_, std::to_string(files_done) + "/" + std::to_string(files) + " files, " +
                    traffic_text(bytes_in, bytes_out, t - started_) +
                    time_left_text(bytes_in, total_, t - started_));
  shown_ = true;
}

void run_progress::clear() {
  if (shown_)
    screen_.put("\r\x1b[K");
  shown_ = false;
}

} // namespace lzma
