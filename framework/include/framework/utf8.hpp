// Lossy UTF-8 decoding of bytes that came from outside.
#pragma once

#include <string>
#include <string_view>

namespace framework {

// UTF-8 text made of `bytes`: well-formed sequences are copied unchanged, and each maximal ill-formed
// subsequence (the longest start of a well-formed sequence, or else one byte) becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace framework
