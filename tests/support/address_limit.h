// Memory that cannot be had: running a piece of a test in a child process whose
// address space is too small for what it asks.
#pragma once

#include <functional>

// The sanitizers reserve far more address space than the limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VIZI_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                     \
    __has_feature(memory_sanitizer)
#define VIZI_NO_ADDRESS_LIMIT 1
#endif
#endif

namespace testing_support {

// Runs body in a forked child limited to 256 MiB of address space; true when
// the child exited normally and body returned true.
bool in_small_address_space(const std::function<bool()> &body);

} // namespace testing_support
