/*
 * Builds texts for standard error and writes them either through std::cerr, whose failed state
 * lasts until the stream is closed at exit, or straight to descriptor 2, where a failure leaves no
 * trace.
 */
#include "lzma/messages.h"

#include "lzma/settings.h"

#include <iostream>
#include <unistd.h>

namespace lzma {

std::string complaint(const std::string &text) {
  return std::string(settings.invocation_name) + ": " + text + "\n";
}

void say_for_run(const std::string &text) { std::cerr << text << std::flush; }

void complain_for_run(const std::string &text) { say_for_run(complaint(text)); }

void say_unchecked(const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(2, text.data() + done, text.size() - done);
    // A short write resumes where it stopped; an error or a zero count drops the rest, so the loop
    // cannot spin.
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

std::string terminal_refusal(bool writing) {
  const std::string name = settings.invocation_name;
  const char *const what =
      writing ? ": compressed data not written to a terminal. Use -f to force compression.\n"
              : ": compressed data not read from a terminal. Use -f to force decompression.\n";
  return name + what +
         name + ": For help, type: " + name + " -h\n";
}

} // namespace lzma
