#include "lzma/interrupt.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace lzma {
namespace {

std::string output_filename;
volatile sig_atomic_t unlink_on_signal = 0;

// The handler reads output_filename only while the flag is set; the fences keep
// the compiler from moving the string's writes across the flag's.
void set_flag(int value) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  unlink_on_signal = value;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace

void signal_handler(int sig) {
  if (unlink_on_signal)
    ::unlink(output_filename.c_str());
  std::signal(sig, SIG_DFL);
  ::kill(::getpid(), sig);
}

void install_signal_handlers() {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction current;
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      continue;
    std::signal(sig, signal_handler);
  }
}

void set_output_filename(const std::string &name) {
  if (!unlink_on_signal)
    output_filename = name;
}

const std::string &current_output_filename() { return output_filename; }

signals_held::signals_held() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGTERM, SIGHUP, SIGINT})
    sigaddset(&held, sig);
  ::sigprocmask(SIG_BLOCK, &held, &previous_);
}

signals_held::~signals_held() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void arm_output_removal() { set_flag(1); }

void disarm_output_removal() { set_flag(0); }

void remove_output_file() {
  ::unlink(output_filename.c_str());
  set_flag(0);
}

} // namespace lzma
