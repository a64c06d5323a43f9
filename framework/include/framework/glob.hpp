// A glob pattern compiled once ('*' any run of characters, '?' one character).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace framework {

class GlobPattern {
 public:
  static std::expected<GlobPattern, std::string> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }
  // Patterns compiled from the same text match the same labels.
  bool operator==(const GlobPattern& other) const { return text_ == other.text_; }

 private:
  explicit GlobPattern(std::string text);
  std::string text_;
};

}  // namespace framework
