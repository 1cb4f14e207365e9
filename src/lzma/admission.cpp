/*
 * Decides whether another job may start beside those already running. A job is first assessed,
 * which fills in its name keys and memory cost; admits then weighs these against the names in use,
 * the coder limit and the memory bound, and changes nothing itself. The caller records a started
 * job with take and gives its names back with release.
 */
#include "lzma/admission.h"

#include "lzma/coder_count.h"
#include "lzma/file_access.h"
#include "lzma/interrupt.h"
#include "lzma/named_file.h"
#include "lzma/naming.h"
#include "lzma/settings.h"

#include <algorithm>

namespace lzma {
namespace {

// Inputs started but not yet published stay within the slots of the removal
// table, so that each can have its temporary output pending until its turn.
constexpr size_t kMostPending = 200;
static_assert(kMostPending <= static_cast<size_t>(kRemovalSlots),
              "every input under way may have its output pending");

bool any_in(const std::vector<std::string> &keys, const std::multiset<std::string> &set) {
  for (const std::string &key : keys)
    if (set.count(key) != 0)
      return true;
  return false;
}

} // namespace

// Keys cover both the input's name and its output's, so a job that writes a name conflicts with
// one that reads it. An entry without a named output gets no keys and never conflicts by name.
std::vector<std::string> name_keys(const input_entry &entry, const input_record &record) {
  std::vector<std::string> keys;
  if (entry.walk_error != 0 || record.output != output_kind::named)
    return keys;
  const int dir_fd = record.directory ? record.directory->fd : -1;
  for (const std::string &name : {entry.name, output_name_for(entry.name)})
    add_identity_keys(dir_fd, name, base_of(name), keys);
  return keys;
}

// With 8 coders allowed and 3 inputs, coders_ is 3. It reads most_open_, so that member must be
// declared before it.
admission::admission(size_t inputs, unsigned coders)
    // Every input under way holds descriptors until it is published.
    : most_open_(std::min<size_t>(kMostPending, inputs_open_at_once())),
      coders_(static_cast<unsigned>(std::min<size_t>({coders, inputs, most_open_}))),
      bound_(memory_bound()),
      encoder_cost_(settings.program_mode == MODE_COMPRESS ? compression_memory() : 0) {}

// The compression cost is the same for every input and was worked out once; a decoder's cost is
// asked for each file.
void admission::assess(const input_entry &entry, job &candidate) const {
  const input_record &record = candidate.record;
  candidate.names = name_keys(entry, record);
  if (entry.walk_error != 0 || !record.directory)
    candidate.cost = 0;
  else if (settings.program_mode == MODE_COMPRESS)
    candidate.cost = encoder_cost_;
  else
    candidate.cost = decoder_memory(record.directory->fd, record.base.empty() ? "." : record.base,
                                    (settings.stdoutput || settings.force) && !entry.walked);
}

bool admission::admits(const job &candidate, const run_state &state) const {
  return !any_in(candidate.names, names_in_use_) &&
         coder_admitted(state.running, state.used, candidate.cost, coders_, bound_);
}

void admission::take(const job &started) {
  names_in_use_.insert(started.names.begin(), started.names.end());
}

// Erases one entry per key through an iterator, since erasing by value would drop all equal
// entries. The names must be those given to take: a key not found would yield end(), which must
// not be erased.
void admission::release(const job &ended) {
  for (const std::string &key : ended.names)
    names_in_use_.erase(names_in_use_.find(key));
}

} // namespace lzma
