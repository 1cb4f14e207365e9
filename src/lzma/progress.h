// The progress line: with -v and standard error a terminal, a long run shows
// how far it has got on one line that is rewritten in place and cleared before
// anything else is written. Scripts (standard error not a terminal) never see it.
#pragma once

#include "codec/streams.h"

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

} // namespace lzma
