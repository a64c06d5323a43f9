// JSON string encoding for texts that the native side places inside JSON it writes itself.
#include "json_text.hpp"

namespace ravolen {

namespace {

// Appends each byte of text to out in its escaped form. Bytes 0x80 and above are negative as char,
// so they match no case, fail the below-0x20 test as unsigned, and are copied; multi-byte UTF-8
// therefore passes through intact.
void append_body(std::string& out, std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex_digits[byte >> 4];
          out += hex_digits[byte & 0x0f];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string json_string_body(std::string_view text) {
  std::string out;
  // The reservation covers only the unescaped length; each escape grows the string past it.
  out.reserve(text.size());
  append_body(out, text);
  return out;
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_body(out, text);
  out += '"';
  return out;
}

}  // namespace ravolen
