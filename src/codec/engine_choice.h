// Which engine decodes a stream that both engines can decode (lc + lp up to
// 4; the own engine alone takes the others). The codec layer's definition
// (engine_choice.cpp) is the program's choice, kProgramEngine; the benchmark
// and the tests link their own in its place, to run either engine in a
// program or a test that is otherwise the same.
#pragma once

namespace NCompress {
namespace NLZMA {

enum class decoding_engine { library, own };

// What the program decodes such streams with: the own engine, which takes
// 0.70-0.77x the library's time and 0.98x its instructions on the benchmark's
// corpus (bench/README.md), and which the differential fuzzer holds to the
// library's answers. The library's engine stays for the fuzzer and the
// benchmark.
constexpr decoding_engine kProgramEngine = decoding_engine::own;

// The engine for a stream that both can decode: kProgramEngine in the program.
decoding_engine engine_for_common_streams();

// The two encoders: liblzma's raw encoder and the project's own
// (lzma1_encoder.h).
enum class encoding_engine { library, own };

// What the program encodes with unless an engine is asked for (CEncoder::
// SetEngine, --encoder=engine=): the own encoder for fast mode over a hash
// chain, the settings of levels 1 and 2, where it has passed its gates
// (round-trip differential fuzzing, output no larger, well under the
// library's time and no more memory); the library's for everything else,
// until the own encoder has passed them there too (NEWS.md says where it
// stands).
constexpr encoding_engine program_encoding_engine(bool fast_mode, bool hash_chain) {
  return fast_mode && hash_chain ? encoding_engine::own : encoding_engine::library;
}

} // namespace NLZMA
} // namespace NCompress
