// Alone in its file, so that a test program's own definitions take the place
// of these when it is linked against the codec layer's library.
#include "codec/encoder_taps.h"

CMyComPtr<ISequentialInStream> tap_encoder_input(ISequentialInStream *in) { return in; }

CMyComPtr<ISequentialOutStream> tap_encoder_output(ISequentialOutStream *out) { return out; }
