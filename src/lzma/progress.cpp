#include "lzma/progress.h"

#include "codec/counting_streams.h"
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

// Writes the whole text to standard error, unbuffered, ignoring failures: the
// line is a courtesy and must never change the outcome of a run.
void put(const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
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
  put("\r" + line + "\x1b[K");
}

// The line of one input, told about every Read and Write of its streams.
struct meter : StreamObserver {
  bool shown = false;
  std::string name;
  uint64_t total = 0;
  CMyComPtr<CCountingInStream> in;
  CMyComPtr<CCountingOutStream> out;
  double started = 0;
  double drawn = 0;

  void moved(uint32_t) override { update(); }

  void update() {
    double t = now();
    uint64_t bytes_in = in ? in->count() : 0;
    uint64_t bytes_out = out ? out->count() : 0;
    if (t - started < kFirstDrawSeconds || t - drawn < kRedrawSeconds)
      return;
    drawn = t;
    std::string line = name + ": ";
    if (total != UINT64_MAX && total > 0) {
      char percent[16];
      std::snprintf(percent, sizeof percent, "%3.0f%% ",
                    100.0 * static_cast<double>(bytes_in) / static_cast<double>(total));
      line += percent;
    }
    line += traffic_text(bytes_in, bytes_out, t - started);
    draw(line);
    shown = true;
  }
};

meter current;

// The line of a run that codes several inputs at once.
struct run_meter {
  bool shown = false;
  double started = 0;
  double drawn = 0;
};

run_meter whole_run;

} // namespace

void watch_progress(const std::string &name, uint64_t total, CMyComPtr<ISequentialInStream> &in,
                    CMyComPtr<ISequentialOutStream> &out) {
  if (verbosity < 1 || !::isatty(2))
    return;
  current = meter();
  current.name = name;
  current.total = total;
  current.started = now();
  current.in = new CCountingInStream(in, &current);
  current.out = new CCountingOutStream(out, &current);
  in = current.in.get();
  out = current.out.get();
}

void end_progress() {
  if (current.shown || whole_run.shown)
    put("\r\x1b[K");
  current = meter();
  whole_run.shown = false;
}

void start_run_progress() {
  whole_run = run_meter();
  whole_run.started = now();
}

void show_run_progress(size_t files_done, size_t files, uint64_t bytes_in, uint64_t bytes_out) {
  if (verbosity < 1 || !::isatty(2))
    return;
  double t = now();
  if (t - whole_run.started < kFirstDrawSeconds || t - whole_run.drawn < kRedrawSeconds)
    return;
  whole_run.drawn = t;
  draw(std::to_string(files_done) + "/" + std::to_string(files) + " files, " +
       traffic_text(bytes_in, bytes_out, t - whole_run.started));
  whole_run.shown = true;
}

} // namespace lzma
