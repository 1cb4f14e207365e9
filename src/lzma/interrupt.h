// Removal of a half-written output when the process is interrupted. The main
// flow keeps the order that makes this safe: the name is set while removal is
// disarmed, removal is armed only once the file exists, and it is disarmed
// before the input is deleted.
#pragma once

#include <csignal>
#include <string>

namespace lzma {

// Installs the handler for SIGTERM, SIGHUP and SIGINT, except for a signal that
// was ignored when the program started (nohup, background jobs): it stays so.
void install_signal_handlers();

// Removes the output (if armed), restores the default action and raises sig
// again, so that the process ends by it.
void signal_handler(int sig);

// The name of the output being written; only while removal is disarmed.
void set_output_filename(const std::string &name);
const std::string &current_output_filename();

// Holds SIGTERM, SIGHUP and SIGINT back while it lives. Creating the output
// and arming its removal happen under one, so that a signal cannot strike
// between the two and leave a new (or freshly truncated) file behind; it is
// delivered once removal is armed.
class signals_held {
public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;

private:
  sigset_t previous_;
};

void arm_output_removal();
void disarm_output_removal();

// Removes the output file now and disarms removal, in that order, so that an
// interruption in between cannot leave the file behind.
void remove_output_file();

} // namespace lzma
