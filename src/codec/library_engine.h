// The system library's raw LZMA1 decoder as a decoder engine. It handles the
// properties with lc + lp up to 4.
#pragma once

#include "codec/decoder_engine.h"

namespace NCompress {
namespace NLZMA {

// True when the library can decode streams of these properties.
bool library_engine_supports(const lzma1_properties &properties);

// What the library says its decoder for these properties takes (window and
// tables); UINT64_MAX when it does not decode them.
uint64_t library_engine_memory(const lzma1_properties &properties);

// An engine for these properties, its window allocated and started for a
// stream closed by its end marker. Null with *result E_OUTOFMEMORY when the
// window cannot be had, E_INVALIDARG when the library refuses the properties.
std::unique_ptr<DecoderEngine> make_library_engine(const lzma1_properties &properties,
                                                   HRESULT *result);

} // namespace NLZMA
} // namespace NCompress
