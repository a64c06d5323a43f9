// The scope matchers: path patterns compiled once, matched per call against normal paths and resolved roots.
#include "services/scope.hpp"

#include <algorithm>
#include <span>

#include "framework/os_error.hpp"
#include "framework/services.hpp"
#include "services/platform_paths.hpp"

namespace framework::services {
namespace {

namespace fs = std::filesystem;

// The base-directory variables a scope pattern may start with, by the path service's numbering.
std::optional<int> variable_directory(std::string_view name) {
  // Names match exactly, case and leading "$" included; "$LOG" and "$APPLOG" both give 17.
  static constexpr std::pair<std::string_view, int> table[] = {
      {"$AUDIO", 1},     {"$CACHE", 2},    {"$CONFIG", 3},     {"$DATA", 4},      {"$LOCALDATA", 5},
      {"$DOCUMENT", 6},  {"$DOWNLOAD", 7}, {"$PICTURE", 8},    {"$PUBLIC", 9},    {"$VIDEO", 10},
      {"$RESOURCE", 11}, {"$TEMP", 12},    {"$APPCONFIG", 13}, {"$APPDATA", 14},  {"$APPLOCALDATA", 15},
      {"$APPCACHE", 16}, {"$APPLOG", 17},  {"$LOG", 17},       {"$DESKTOP", 18},  {"$EXE", 19},
      {"$FONT", 20},     {"$HOME", 21},    {"$RUNTIME", 22},   {"$TEMPLATE", 23},
  };
  for (auto [variable, number] : table)
    if (name == variable) return number;
  return std::nullopt;
}

// Splits on every separator of the platform and drops empty names, so "/a//b/" gives "a" and "b",
// while empty or separator-only text gives no names.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < path.size()) {
    if (is_path_separator(path[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < path.size() && !is_path_separator(path[end])) ++end;
    out.emplace_back(path.substr(start, end - start));
    start = end;
  }
  return out;
}

// npos when there is no separator, which substr in compile_pattern reads as "to the end".
std::size_t first_separator(std::string_view path) {
  auto found = std::ranges::find_if(path, is_path_separator);
  return found == path.end() ? std::string_view::npos : static_cast<std::size_t>(found - path.begin());
}

bool has_wildcard(std::string_view component) { return component.find_first_of("*?") != std::string_view::npos; }

}  // namespace

// After the root, "." is dropped and ".." removes the last kept name, or nothing at the root, so
// "/a/../../b" gives "/b". The kept names are then joined with the platform separator after the
// root in its normal form.
std::optional<std::string> lexically_normal(std::string_view absolute) {
  auto root_length = absolute_root_length(absolute);
  if (!root_length) return std::nullopt;
  std::vector<std::string> kept;
  for (auto& part : components(absolute.substr(*root_length))) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string out = normal_root(absolute.substr(0, *root_length));
  for (const auto& part : kept) {
    // A root such as "/" or "C:\" already ends in a separator, so the first name is appended
    // without another.
    if (!is_path_separator(out.back())) out += path_separator;
    out += part;
  }
  return out;
}

namespace {

// The path with the links of its existing part resolved, as normal text; as written where that fails.
std::string resolved_text(const std::string& path) {
  // Text that names no path, or any error from weakly_canonical, leaves the text as written; only
  // links in the existing leading part are resolved.
  auto as_path = path_from_text(path);
  if (!as_path) return path;
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(*as_path, error);
  if (error) return path;
  return lexically_normal(text_of_path(resolved)).value_or(path);
}

std::optional<PathScope::Pattern> compile_pattern(std::string_view pattern, std::string_view identifier) {
  std::string base;
  std::string_view rest = pattern;
  if (pattern.starts_with('$')) {
    auto slash = first_separator(pattern);
    // Without a separator, substr takes the whole pattern, so a bare "$HOME" is looked up as a
    // variable.
    auto number = variable_directory(pattern.substr(0, slash));
    if (!number) return std::nullopt;
    auto dir = resolve_base_directory(*number, identifier);
    if (!dir || !dir->is_absolute()) return std::nullopt;
    base = text_of_path(*dir);
    // rest keeps its leading separator, which components drops.
    rest = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash);
  } else if (auto root_length = absolute_root_length(pattern)) {
    base = pattern.substr(0, *root_length);
    rest = pattern.substr(*root_length);
  } else {
    return std::nullopt;
  }

  std::vector<std::string> tail = components(rest);
  // head stops at the first name with a wildcard; every later name goes to the tail, even a
  // literal one.
  std::size_t head = 0;
  while (head < tail.size() && !has_wildcard(tail[head])) ++head;
  std::string literal = base;
  for (std::size_t i = 0; i < head; ++i) literal += path_separator + tail[i];

  PathScope::Pattern compiled;
  auto root = lexically_normal(literal);
  if (!root) return std::nullopt;
  compiled.root = std::move(*root);
  for (std::size_t i = head; i < tail.size(); ++i) {
    // Only a name that is exactly "**" spans levels; "a**" is an ordinary glob.
    if (tail[i] == "**") {
      compiled.tail.push_back({PathScope::Segment::Kind::any_depth, tail[i], std::nullopt});
    } else if (has_wildcard(tail[i])) {
      // Compiled from the comparable form so that it meets the names that matches() passes in the
      // same form; a glob that fails to compile drops the whole entry.
      auto glob = GlobPattern::compile(comparable_name(tail[i]));
      if (!glob) return std::nullopt;
      compiled.tail.push_back({PathScope::Segment::Kind::glob, tail[i], std::move(*glob)});
    } else {
      compiled.tail.push_back({PathScope::Segment::Kind::literal, tail[i], std::nullopt});
    }
  }
  return compiled;
}

// "**" tries every split, starting with zero names, so it may also match none; every other segment
// takes exactly one name. Segments and names must run out together.
bool matches(std::span<const PathScope::Segment> segments, std::span<const std::string> parts) {
  if (segments.empty()) return parts.empty();
  const PathScope::Segment& first = segments.front();
  if (first.kind == PathScope::Segment::Kind::any_depth) {
    for (std::size_t skip = 0; skip <= parts.size(); ++skip)
      if (matches(segments.subspan(1), parts.subspan(skip))) return true;
    return false;
  }
  if (parts.empty()) return false;
  // Both sides go through comparable_name, so on Windows case does not count.
  const std::string name = comparable_name(parts.front());
  bool same =
      first.kind == PathScope::Segment::Kind::literal ? comparable_name(first.text) == name : first.glob->matches(name);
  return same && matches(segments.subspan(1), parts.subspan(1));
}

// The names of a normal path below a normal root, if the path is the root or lies below it.
std::optional<std::vector<std::string>> names_below(std::string_view root, std::string_view path) {
  // Both texts are normal absolute paths from lexically_normal, so their roots are present.
  const std::size_t root_length = *absolute_root_length(root);
  const std::size_t path_length = *absolute_root_length(path);
  // Different drives or shares never match.
  if (normal_root(root.substr(0, root_length)) != normal_root(path.substr(0, path_length))) return std::nullopt;
  std::vector<std::string> root_names = components(root.substr(root_length));
  std::vector<std::string> names = components(path.substr(path_length));
  if (names.size() < root_names.size()) return std::nullopt;
  // Each of the root's names must equal the path's name at the same place. The names left over are
  // returned, and they are empty when the path is the root itself.
  for (std::size_t i = 0; i < root_names.size(); ++i)
    if (comparable_name(root_names[i]) != comparable_name(names[i])) return std::nullopt;
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(root_names.size()));
  return names;
}

// An object entry uses its "path" member, and a missing or non-string pattern gives nothing, so
// URL-only entries are ignored here.
std::optional<PathScope::Pattern> compile_entry(const ScopeEntry& entry, std::string_view identifier) {
  const ScopeEntry* pattern = &entry;
  if (entry.is_object()) {
    auto it = entry.find("path");
    if (it == entry.end()) return std::nullopt;
    pattern = &*it;
  }
  if (!pattern->is_string()) return std::nullopt;
  return compile_pattern(pattern->get_ref<const std::string&>(), identifier);
}

// Entries that compile to nothing are skipped; the rest keep their order.
std::vector<PathScope::Pattern> compile_entries(const std::vector<ScopeEntry>& entries, std::string_view identifier) {
  std::vector<PathScope::Pattern> out;
  for (const auto& entry : entries)
    if (auto compiled = compile_entry(entry, identifier)) out.push_back(std::move(*compiled));
  return out;
}

// Where a normal path lies below the pattern's root, written or resolved, when the pattern admits it.
// Why per call: the links on the way to the root may change while the application runs.
std::optional<ScopedPath> pattern_target(const PathScope::Pattern& pattern, std::string_view path) {
  auto below = [&](const std::string& root) -> std::optional<ScopedPath> {
    auto names = names_below(root, path);
    if (names && matches(pattern.tail, *names)) return ScopedPath{root, std::move(*names)};
    return std::nullopt;
  };
  // The root as written is tried first; resolving its links happens only when that fails.
  if (auto written = below(pattern.root)) return written;
  return below(resolved_text(pattern.root));
}

// Only object entries with a string "url" count; plain text entries are path patterns.
std::optional<GlobPattern> url_pattern(const ScopeEntry& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("url");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  auto glob = GlobPattern::compile(it->get_ref<const std::string&>());
  if (!glob) return std::nullopt;
  return std::move(*glob);
}

std::vector<GlobPattern> url_patterns(const std::vector<ScopeEntry>& entries) {
  std::vector<GlobPattern> out;
  for (const auto& entry : entries)
    if (auto glob = url_pattern(entry)) out.push_back(std::move(*glob));
  return out;
}

}  // namespace

std::string forbidden(std::string_view given) { return "forbidden path: " + std::string(given); }

Result<fs::path> resolve_checked_path(std::string_view given) {
  // Empty text, or text with an embedded NUL, is refused before any conversion.
  if (given.empty() || given.find('\0') != std::string_view::npos) return fail(forbidden(given));
  auto path = path_from_text(given);
  // Relative text is refused, and so is text that names no path on this platform.
  if (!absolute_root_length(given) || !path) return fail(forbidden(given) + " (not an absolute path)");
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(*path, error);
  // The message carries the system's text for the error code.
  if (error) return fail("failed to resolve " + std::string(given) + ": " + os_error_text(error.value()));
  return resolved;
}

// A null scope leaves both lists empty, so admit refuses every path.
PathScope PathScope::compile(const ServiceScope* scope, std::string_view identifier) {
  PathScope compiled;
  if (scope == nullptr) return compiled;
  compiled.allow_ = compile_entries(scope->allow, identifier);
  compiled.deny_ = compile_entries(scope->deny, identifier);
  return compiled;
}

// A deny pattern matches a path below its root as written or with that root's links resolved.
bool PathScope::denied(std::string_view normal_path) const {
  return std::ranges::any_of(deny_,
                             [&](const Pattern& pattern) { return pattern_target(pattern, normal_path).has_value(); });
}

// The first allow pattern that admits the path decides. The path is rebuilt below that pattern's
// resolved root and checked against the deny entries again, so a deny entry written with a link's
// target also refuses it; in that case nothing is returned and later allow entries are not tried.
std::optional<ScopedPath> PathScope::admit(std::string_view normal_path) const {
  if (denied(normal_path)) return std::nullopt;
  for (const auto& pattern : allow_) {
    auto target = pattern_target(pattern, normal_path);
    if (!target) continue;
    std::string resolved = resolved_text(target->root);
    for (const auto& name : target->below) resolved += path_separator + name;
    auto normal = lexically_normal(resolved);
    if (!normal || denied(*normal)) return std::nullopt;
    return target;
  }
  return std::nullopt;
}

// Text that does not normalize to an absolute path is refused.
bool PathScope::admits(const fs::path& resolved) const {
  auto normal = lexically_normal(text_of_path(resolved));
  return normal && admit(*normal).has_value();
}

UrlScope UrlScope::compile(const ServiceScope* scope) {
  UrlScope compiled;
  if (scope == nullptr) return compiled;
  compiled.allow_ = url_patterns(scope->allow);
  compiled.deny_ = url_patterns(scope->deny);
  return compiled;
}

// A matching deny glob refuses even when an allow glob matches; with no allow globs, no URL is
// admitted.
bool UrlScope::admits(std::string_view url) const {
  auto matches = [&](const GlobPattern& glob) { return glob.matches(url); };
  return std::ranges::none_of(deny_, matches) && std::ranges::any_of(allow_, matches);
}

}  // namespace framework::services
