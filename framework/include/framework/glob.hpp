// A glob pattern compiled once ('*' any run of characters, '?' one character).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace framework {

class GlobPattern {
 public:
  static std::expected<GlobPattern, std::string> compile(std::string_view pattern);

  GlobPattern(const GlobPattern& other);
  GlobPattern& operator=(const GlobPattern& other);
  GlobPattern(GlobPattern&& other) noexcept;
  GlobPattern& operator=(GlobPattern&& other) noexcept;
  ~GlobPattern();

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }
  // Patterns compiled from the same text match the same labels.
  bool operator==(const GlobPattern& other) const { return text_ == other.text_; }

 private:
  GlobPattern(std::string text, void* spec);
  std::string text_;
  void* spec_ = nullptr;  // GPatternSpec, kept out of this header
};

}  // namespace framework
