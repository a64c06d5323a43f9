// What a service's scope admits: paths for the fs service and the opener, URLs for the opener.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access.hpp"
#include "framework/glob.hpp"
#include "framework/result.hpp"
#include "services/scoped_open.hpp"

namespace framework::services {

// An absolute path as text without ".", "..", repeated or trailing separators, with its root in one form,
// worked out on the text alone: links are not looked at here, and the operations below the scope's root
// follow none. Nothing for text that is not an absolute path of the platform.
std::optional<std::string> lexically_normal(std::string_view absolute);

// A page-given path made absolute and free of "..", "." and symbolic links in its existing part.
// Relative paths are refused: the page always has absolute ones from the path service. For the opener,
// which hands paths on by name; the fs service never resolves links but opens beneath the scope's root.
Result<std::filesystem::path> resolve_checked_path(std::string_view given);

// The error text of a path that the scope does not admit.
std::string forbidden(std::string_view given);

// A scope's path entries, compiled once when the service is set up: a matching deny entry refuses, then
// an allow entry admits. Entries are {"path": pattern} or a plain pattern text; a pattern may begin with
// a base-directory variable such as "$APPDATA"; "*" matches within one level and "**" any number of
// levels. The pattern's wildcard-free head is its root; a path is compared with it as written and with
// its links resolved, which are looked at on each call. Entries that compile to nothing match nothing;
// no scope admits nothing.
class PathScope {
 public:
  struct Segment {
    enum class Kind { literal, glob, any_depth };
    Kind kind;
    std::string text;
    std::optional<GlobPattern> glob;
  };
  struct Pattern {
    std::string root;  // normal text, "$APPDATA" and the like replaced by their directories
    std::vector<Segment> tail;
  };

  PathScope() = default;
  static PathScope compile(const ServiceScope* scope, std::string_view identifier);

  // Where a normal path (see lexically_normal) lies below the root of the first allow entry that admits
  // it, unless a deny entry matches it as written or as it lies below that root with its links resolved.
  std::optional<ScopedPath> admit(std::string_view normal_path) const;
  // The same for a path whose links are already resolved (the opener's).
  bool admits(const std::filesystem::path& resolved) const;

 private:
  bool denied(std::string_view normal_path) const;

  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
};

// A scope's URL entries ({"url": glob}), compiled once: a matching deny entry refuses, then an allow
// entry admits; no scope admits nothing.
class UrlScope {
 public:
  UrlScope() = default;
  static UrlScope compile(const ServiceScope* scope);
  bool admits(std::string_view url) const;

 private:
  std::vector<GlobPattern> allow_;
  std::vector<GlobPattern> deny_;
};

}  // namespace framework::services
