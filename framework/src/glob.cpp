// Glob patterns: '*' matches any run of characters, '?' one character; every other character itself.
#include "framework/glob.hpp"

#include <algorithm>
#include <utility>

#include "framework/utf8.hpp"

namespace framework {
namespace {

// Length of the UTF-8 sequence that starts with `lead`; a stray byte counts as one character.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// One character of `text` at `at`, never past its end.
std::size_t character_at(std::string_view text, std::size_t at) {
  std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
  return std::min(length, text.size() - at);
}

// Valid UTF-8 without NUL: the lossy decoder changes any other text.
bool is_utf8_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && decode_utf8_lossy(text) == text;
}

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
  // Why: a pattern is written as UTF-8 text for names; a NUL or a broken sequence is no such text, and
  // neither is echoed, so the report stays one clean line.
  if (pattern.find('\0') != std::string_view::npos) {
    return std::unexpected("invalid glob pattern: it contains a NUL character");
  }
  if (!is_utf8_text(pattern)) return std::unexpected("invalid glob pattern: it is not valid UTF-8");
  return GlobPattern(std::string(pattern));
}

GlobPattern::GlobPattern(std::string text) : text_(std::move(text)) {}

// Greedy with one back-track point, the last '*': on a mismatch that star takes one more character.
// Time is bounded by pattern length times text length, whatever the pattern.
bool GlobPattern::matches(std::string_view text) const {
  // Why: a label or path that is not valid UTF-8 is no name that a pattern was written for.
  if (!is_utf8_text(text)) return false;
  const std::string_view pattern = text_;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t += character_at(text, t);
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star;
      star_text += character_at(text, star_text);
      t = star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace framework
