// vizi itself, but for the engine that decodes the streams both engines can
// read: the library one, so that bench/engines.sh compares whole processes.
#include "codec/engine_choice.h"

namespace NCompress {
namespace NLZMA {

decoding_engine engine_for_common_streams() { return decoding_engine::library; }

} // namespace NLZMA
} // namespace NCompress
