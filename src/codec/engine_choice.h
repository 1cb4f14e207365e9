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

} // namespace NLZMA
} // namespace NCompress
