// Semantic Versioning 2.0.0 versions with their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build_metadata;

  static std::expected<SemVer, std::string> parse(std::string_view text);
  std::string to_string() const;

  bool operator==(const SemVer&) const = default;
};

// Precedence as Semantic Versioning defines it: build metadata takes no part.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace framework
