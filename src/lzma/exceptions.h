// The errors that stop the work on a file. The message carries no program name:
// the one place that catches them adds it.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace lzma {

class Exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  std::string what() const { return message_; }

private:
  std::string message_;
};

// A bad command line; its message is not shown.
class ArgumentException : public Exception {
public:
  explicit ArgumentException(std::string message) : Exception(std::move(message)) {}
};

// A stream that did not decode back to the bytes it was made of. Its message
// names no file; the one who knows the input adds its name.
class VerificationFailure : public Exception {
public:
  VerificationFailure() : Exception("verification failed") {}
};

// What a message adds when a descriptor could not be had: ": " and the
// system's reason for EMFILE and ENFILE (the limit is at fault, not the
// file), nothing for any other error.
inline std::string descriptor_shortage(int error) {
  return error == EMFILE || error == ENFILE ? std::string(": ") + std::strerror(error) : "";
}

} // namespace lzma
