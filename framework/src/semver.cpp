// Semantic Versioning 2.0.0: parsing, formatting and precedence.
#include "framework/semver.hpp"

#include <algorithm>
#include <charconv>

namespace framework {
namespace {

// Empty text counts as not digits, so an empty version field fails with "not a number" instead of
// parsing as zero.
bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
  if (!is_digits(text)) return std::unexpected("the " + std::string(what) + " version is not a number");
  // Only "0" itself may start with zero; "01" is rejected before from_chars runs.
  if (text.size() > 1 && text.front() == '0') {
    return std::unexpected("the " + std::string(what) + " version has a leading zero");
  }
  std::uint64_t value = 0;
  // A value above the uint64 range makes from_chars report result_out_of_range, which becomes the
  // "too large" error.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected("the " + std::string(what) + " version is too large");
  }
  return value;
}

// Splits a dot-separated identifier list; numeric pre-release identifiers may not have leading zeros.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, std::string_view what,
                                                                       bool numeric_without_leading_zero) {
  std::vector<std::string> identifiers;
  // Each pass takes the text up to the next dot, so "rc.1" gives {"rc", "1"}, while "rc..1" or a
  // trailing "rc." leaves an empty part and fails.
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::unexpected("empty " + std::string(what) + " identifier");
    if (!std::ranges::all_of(part, is_identifier_char)) {
      return std::unexpected("invalid character in " + std::string(what) + " identifier '" + std::string(part) + "'");
    }
    // Only all-digit parts are checked, so "0a" passes; build metadata passes false, so "001" is
    // kept there as written.
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part.front() == '0') {
      return std::unexpected("numeric " + std::string(what) + " identifier '" + std::string(part) +
                             "' has a leading zero");
    }
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // Identifiers are never empty after parsing, so an empty output only means nothing has been
    // written yet.
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

// Numeric identifiers have no leading zeros, so a longer one is the larger number.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_numeric = is_digits(a);
  bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Example: "10" against "9" is decided by length, 2 against 1, so "10" ranks higher.
    if (auto order = a.size() <=> b.size(); order != 0) return order;
    return a <=> b;
  }
  // A numeric identifier always ranks below an alphanumeric one, whatever their characters.
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  // Every error names the whole input, not only the part that failed.
  auto error = [&](std::string message) {
    return std::unexpected("'" + std::string(text) + "' is not a semantic version: " + message);
  };
  SemVer version;
  std::string_view rest = text;

  // Build metadata may contain '-', so it is split off before the pre-release.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
    if (!build) return error(build.error());
    version.build_metadata = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // The first dash starts the pre-release, so "1.0.0-x-y" gives the single identifier "x-y".
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), "pre-release", true);
    if (!pre) return error(pre.error());
    version.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }

  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return error("expected three numbers separated by '.'");
    }
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return error(number.error());
    *fields[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return version;
}

std::string SemVer::to_string() const {
  // Each empty section is left out, so parsing the output gives back the same fields.
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build_metadata.empty()) out += "+" + join(build_metadata);
  return out;
}

// Build metadata is never compared, so versions differing only after '+' are equal here.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above every pre-release of the same version.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // An empty list compares as true, and true ranks above false: 1.0.0 against 1.0.0-rc gives
    // greater, and two empty lists give equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  // When one list is the start of the other, the longer ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace framework
