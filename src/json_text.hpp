// JSON string encoding for texts that the native side places inside JSON it writes itself.
#pragma once

#include <string>
#include <string_view>

namespace ravolen {

// The body of a JSON string (RFC 8259), without the quotes: `"` and `\` escaped, \b \f \n \r \t as two-character
// escapes, every other byte below 0x20 as \u00xx in lower-case hex. Every other byte, '/', DEL and the bytes of
// non-ASCII characters included, is copied unchanged, so UTF-8 in gives UTF-8 out.
std::string json_string_body(std::string_view text);

// `text` as one complete JSON string: the body between two quotation marks.
std::string json_string(std::string_view text);

}  // namespace ravolen
