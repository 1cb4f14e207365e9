// Which codec this layer drives, for the help and version texts.
#pragma once

#include <string>

// "liblzma " and the version of the library linked at run time.
std::string codec_description();
