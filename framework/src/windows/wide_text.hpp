// UTF-8 and the UTF-16 of the Windows interfaces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace framework::windows {

// Nothing for text that is not well-formed UTF-8: no Windows name could hold it.
std::optional<std::wstring> wide_from_utf8(std::string_view text);
// Unpaired surrogates (which file names may hold) become U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

}  // namespace framework::windows
