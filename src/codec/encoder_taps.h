// The seam between the encoder and the streams it is handed, where a test
// build of the program puts its faults: a byte of the input changed on its
// way to the encoder, a byte of the stream changed or the stream cut short on
// its way out, as a fault of the encoder or of its memory would. The codec
// layer's own definitions (encoder_taps.cpp) pass both through unchanged; a
// test program links its own in their place.
#pragma once

#include "codec/streams.h"

// The stream the encoder reads, given the one it would read.
CMyComPtr<ISequentialInStream> tap_encoder_input(ISequentialInStream *in);

// The stream the encoder writes, given the one it would write.
CMyComPtr<ISequentialOutStream> tap_encoder_output(ISequentialOutStream *out);
