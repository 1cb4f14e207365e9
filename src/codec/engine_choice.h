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
// SetEngine, --encoder=engine=): the library's at every level, until the own
// encoder has passed its gates there (round-trip fuzzing, a ratio no worse
// and a time well below the library's; NEWS.md says where it stands).
constexpr encoding_engine kProgramEncodingEngine = encoding_engine::library;

} // namespace NLZMA
} // namespace NCompress
