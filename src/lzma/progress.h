// The progress line: with -v and standard error a terminal, a long run shows
// how far it has got on one line that is rewritten in place and cleared before
// anything else is written. Scripts (standard error not a terminal) never see it.
#pragma once

#include "codec/streams.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lzma {

// Wraps the streams of one input so that their traffic is counted and shown,
// when progress is to be shown at all; otherwise leaves them as they are.
// `total` is the input's size, or UINT64_MAX when it is not known.
void watch_progress(const std::string &name, uint64_t total,
                    CMyComPtr<ISequentialInStream> &in, CMyComPtr<ISequentialOutStream> &out);

// Clears the progress line if one is showing, and stops watching.
void end_progress();

// For a run that codes several inputs at once, one line for the whole run:
// start_run_progress when it begins, then show_run_progress as often as
// convenient (it draws at most every quarter of a second, and only after the
// first second) with the inputs finished of all, and the bytes read and
// written so far; end_progress clears it before anything else is written.
void start_run_progress();
void show_run_progress(size_t files_done, size_t files, uint64_t bytes_in, uint64_t bytes_out);

} // namespace lzma
