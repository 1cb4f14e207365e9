// Compression presets and the .lzma container: a 13-byte header (properties
// byte, dictionary size, uncompressed size) in front of the raw LZMA stream.
#pragma once

#include "codec/lzma_decoder.h"
#include "codec/lzma_encoder.h"
#include "lzma/settings.h"

#include <cstdint>

namespace lzma {

// Presets indexed by level; slot 0 is never selected.
extern const lzma_option option_mapping[10];

// The size field value of a stream whose length is not given.
constexpr uint64_t kUnknownSize = UINT64_MAX;

// The dictionary size the encoder is given for a requested one: the next
// 2^n or 2^n + 2^(n-1) at or above it (sizes above 3 * 2^30 unchanged).
uint32_t rounded_dictionary_size(uint32_t size);

// The preset with every override of advanced_options that is set in its place.
lzma_option effective_options(const lzma_option &preset);

// Gives the encoder the settings of the preset with the overrides of -A, -D, -F
// and --encoder, and asks for an end marker when end_marker is set (by default for
// standard input, whose size the header cannot give).
// Throws Exception("SetCoderProperties() error") when the encoder refuses one.
void set_encoder_properties(NCompress::NLZMA::CEncoder *encoder, const lzma_option &preset,
                            bool end_marker = stdinput);

// Writes the header and the compressed stream of everything `in` delivers.
// `size` goes into the header unchanged (kUnknownSize for standard input, or a
// file whose length could not be measured); without a size the stream closes
// with an end marker, so that it can be decoded either way.
// Throws Exception with the reason on any failure; when a known size turns out
// not to match the bytes read, "Input file size changed while encoding".
void encode(NCompress::NLZMA::CEncoder *encoder, CMyComPtr<ISequentialInStream> in,
            CMyComPtr<ISequentialOutStream> out, lzma_option preset, uint64_t size);

// Reads a header and restores the stream behind it into `out`, stopping at the
// stored size or the end marker; what follows is not looked at.
// Throws Exception with the reason on any failure.
void decode(NCompress::NLZMA::CDecoder *decoder, CMyComPtr<ISequentialInStream> in,
            CMyComPtr<ISequentialOutStream> out);

} // namespace lzma
