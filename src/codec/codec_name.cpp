/*
 * Builds the text that names the codec.
 */
#include "codec/codec_name.h"

#include <lzma.h>

// Asks the loaded library; the LZMA_VERSION_STRING macro would give the headers' version.
std::string codec_description() { return std::string("liblzma ") + lzma_version_string(); }
