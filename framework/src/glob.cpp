// Glob patterns on GLib's GPatternSpec.
#include "framework/glob.hpp"

#include <utility>

#include <glib.h>

namespace framework {

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
  // Why: GLib reads a C string of valid UTF-8; a NUL would cut the pattern short, and a broken
  // sequence would let it read past the end. Neither is echoed, so the report stays one clean line.
  if (pattern.find('\0') != std::string_view::npos) {
    return std::unexpected("invalid glob pattern: it contains a NUL character");
  }
  if (!g_utf8_validate_len(pattern.data(), pattern.size(), nullptr)) {
    return std::unexpected("invalid glob pattern: it is not valid UTF-8");
  }
  std::string text(pattern);
  GPatternSpec* spec = g_pattern_spec_new(text.c_str());
  if (spec == nullptr) return std::unexpected("invalid glob pattern: " + text);
  return GlobPattern(std::move(text), spec);
}

GlobPattern::GlobPattern(std::string text, void* spec) : text_(std::move(text)), spec_(spec) {}

GlobPattern::GlobPattern(const GlobPattern& other)
    : text_(other.text_), spec_(other.spec_ ? g_pattern_spec_copy(static_cast<GPatternSpec*>(other.spec_)) : nullptr) {}

GlobPattern& GlobPattern::operator=(const GlobPattern& other) {
  if (this != &other) *this = GlobPattern(other);
  return *this;
}

GlobPattern::GlobPattern(GlobPattern&& other) noexcept
    : text_(std::move(other.text_)), spec_(std::exchange(other.spec_, nullptr)) {}

GlobPattern& GlobPattern::operator=(GlobPattern&& other) noexcept {
  if (this != &other) {
    if (spec_ != nullptr) g_pattern_spec_free(static_cast<GPatternSpec*>(spec_));
    text_ = std::move(other.text_);
    spec_ = std::exchange(other.spec_, nullptr);
  }
  return *this;
}

GlobPattern::~GlobPattern() {
  if (spec_ != nullptr) g_pattern_spec_free(static_cast<GPatternSpec*>(spec_));
}

bool GlobPattern::matches(std::string_view text) const {
  if (spec_ == nullptr) return false;
  // Why: GLib walks the text as UTF-8 (and asserts on a cut sequence when it reverses it), and a
  // label or path that is not valid UTF-8 is no name that a pattern was written for.
  if (text.contains('\0') || !g_utf8_validate_len(text.data(), text.size(), nullptr)) return false;
  return g_pattern_spec_match(static_cast<GPatternSpec*>(spec_), text.size(), std::string(text).c_str(), nullptr);
}

}  // namespace framework
