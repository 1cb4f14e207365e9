// Compression presets and the .lzma container: a 13-byte header (properties
// byte, dictionary size, uncompressed size) in front of the raw LZMA stream.
#pragma once

#include "codec/lzma_decoder.h"
#include "codec/lzma_encoder.h"
#include "codec/stream_verifier.h"
#include "lzma/settings.h"

#include <cstdint>
#include <memory>

namespace lzma {

// Presets indexed by level; slot 0 is never selected.
extern const lzma_option option_mapping[10];

// The size field value of a stream whose length is not given.
constexpr uint64_t kUnknownSize = UINT64_MAX;

// The fields of a header, stored least significant byte first.
uint32_t little_endian_32(const uint8_t *bytes);
uint64_t little_endian_64(const uint8_t *bytes);

// Reads until `size` bytes have arrived or the input ends, as a pipe may
// deliver a header in pieces. Returns the count; throws "Read error" when the
// input fails.
uint32_t read_up_to(ISequentialInStream *in, uint8_t *data, uint32_t size);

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
                            bool end_marker = settings.stdinput);

// Writes the header and the compressed stream of everything `in` delivers.
// `size` goes into the header unchanged (kUnknownSize for standard input, or a
// file whose length could not be measured); without a size the stream closes
// with an end marker, so that it can be decoded either way.
// With `verify`, the stream is decoded on a second thread as it is written
// and compared with the bytes read (codec/stream_verifier.h).
// Throws Exception with the reason on any failure; when a known size turns out
// not to match the bytes read, "Input file size changed while encoding"; when
// the stream does not decode to exactly the bytes read, VerificationFailure.
// With `later` given, a stream that was written whole from exactly the bytes
// read may leave the last of its verification there (pending_proof), so that
// the caller can go on while the decoder catches up.
class pending_proof;
void encode(NCompress::NLZMA::CEncoder *encoder, CMyComPtr<ISequentialInStream> in,
            CMyComPtr<ISequentialOutStream> out, lzma_option preset, uint64_t size,
            bool verify = false, pending_proof *later = nullptr);

// The end of a verification that encode left for later: the decoder may
// still be decoding the last of the stream. Whoever holds it settles it
// before the output may take the input's place; when it is dropped unsettled
// it only waits for the decoder's thread.
class pending_proof {
public:
  pending_proof() = default;
  pending_proof(pending_proof &&) = default;
  pending_proof &operator=(pending_proof &&) = default;

  bool pending() const { return verifier_ != nullptr; }

  // Waits for the decoder; throws VerificationFailure, or Exception("Cannot
  // allocate memory"), as encode does. Nothing is pending afterwards.
  void settle();

private:
  friend void encode(NCompress::NLZMA::CEncoder *, CMyComPtr<ISequentialInStream>,
                     CMyComPtr<ISequentialOutStream>, lzma_option, uint64_t, bool,
                     pending_proof *);
  std::unique_ptr<NCompress::NLZMA::CStreamVerifier> verifier_;
};

// What decode went through: the streams of the file, the bytes they took in
// the input (headers included; ignored bytes after the last stream are not
// counted) and the decoded bytes written out.
struct decode_summary {
  uint64_t streams = 0;
  uint64_t in_bytes = 0;
  uint64_t out_bytes = 0;
};

// True when 13 bytes can begin a stream: a properties byte below 225 and a
// dictionary size of 2^n, 2^n + 2^(n-1) or a whole, non-zero number of MiB.
// Zero padding and the signature of the newer format are not.
bool plausible_header(const uint8_t *header);

// Reads a header and restores the stream behind it into `out`; a stream with a
// stored size must hold exactly that many bytes, one without ends at its end
// marker. After a stream's end, 13 more bytes that form a plausible header
// begin the next stream, which is decoded and appended, and so on; anything
// else after a stream is ignored.
// Throws Exception with the reason on any failure: "Read error" when the input
// fails or the first header is short, "Write error while decoding" when the
// output fails, "Decoder error" for a stream that is damaged, ends early or
// goes on past its size.
decode_summary decode(NCompress::NLZMA::CDecoder *decoder, CMyComPtr<ISequentialInStream> in,
                      CMyComPtr<ISequentialOutStream> out);

} // namespace lzma
