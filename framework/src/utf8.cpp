// Lossy UTF-8 decoding of bytes that came from outside.
#include "framework/utf8.hpp"

#include <cstddef>

namespace framework {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct LeadByte {
  std::size_t length;           // bytes in the whole sequence; 0 when the byte cannot start one
  unsigned char second_low;     // allowed range of the second byte, which rules out overlong forms,
  unsigned char second_high;    // surrogates and code points above U+10FFFF
};

// Well-formed sequences as the Unicode standard lists them (Table 3-7).
constexpr LeadByte classify(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    const LeadByte kind = classify(lead);
    if (kind.length == 0) {
      out += replacement_character;
      ++i;
      continue;
    }
    // Count the bytes that still extend a well-formed sequence; the first one that does not is not consumed.
    std::size_t taken = 1;
    while (taken < kind.length && i + taken < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      const unsigned char low = taken == 1 ? kind.second_low : 0x80;
      const unsigned char high = taken == 1 ? kind.second_high : 0xBF;
      if (next < low || next > high) break;
      ++taken;
    }
    if (taken == kind.length) {
      out.append(bytes.substr(i, taken));
    } else {
      out += replacement_character;
    }
    i += taken;
  }
  return out;
}

}  // namespace framework
