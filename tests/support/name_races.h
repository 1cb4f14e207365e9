// What the race tests share: the attacker's loop that exchanges two names, and
// how many runs each case gets.
#pragma once

#include <string>
#include <sys/types.h>

namespace testing_support {

// The runs per case: VIZI_RACE_TRIES when it is a positive number, else 150.
int race_tries();

// Exchanges the two names (renameat2 with RENAME_EXCHANGE) in a child of its
// own, as an attacker's process would, as fast as it can until it is stopped.
pid_t start_swapping(const std::string &a, const std::string &b);

// Kills a child started above and reaps it.
void stop_child(pid_t pid);

} // namespace testing_support
