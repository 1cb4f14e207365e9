// Alone in its file, so that a program that links its own definition never
// pulls this one in.
#include "codec/engine_choice.h"

namespace NCompress {
namespace NLZMA {

decoding_engine engine_for_common_streams() { return kProgramEngine; }

} // namespace NLZMA
} // namespace NCompress
