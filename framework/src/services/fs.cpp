// The "fs" service: file access for the page, admitted path by path against the service's scope.
#include <algorithm>
#include <span>

#include "framework/app.hpp"
#include "framework/glob.hpp"
#include "framework/os_error.hpp"
#include "framework/services.hpp"
#include "framework/url.hpp"
#include "services/internal.hpp"
#include "services/platform_paths.hpp"
#include "services/scoped_open.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;

struct Segment {
  enum class Kind { literal, glob, any_depth };
  Kind kind;
  std::string text;
  std::optional<GlobPattern> glob;
};

// The base-directory variables a scope pattern may start with, by the path service's numbering.
std::optional<int> variable_directory(std::string_view name) {
  static constexpr std::pair<std::string_view, int> table[] = {
      {"$AUDIO", 1},      {"$CACHE", 2},      {"$CONFIG", 3},     {"$DATA", 4},         {"$LOCALDATA", 5},
      {"$DOCUMENT", 6},   {"$DOWNLOAD", 7},   {"$PICTURE", 8},    {"$PUBLIC", 9},       {"$VIDEO", 10},
      {"$RESOURCE", 11},  {"$TEMP", 12},      {"$APPCONFIG", 13}, {"$APPDATA", 14},     {"$APPLOCALDATA", 15},
      {"$APPCACHE", 16},  {"$APPLOG", 17},    {"$LOG", 17},       {"$DESKTOP", 18},     {"$EXE", 19},
      {"$FONT", 20},      {"$HOME", 21},      {"$RUNTIME", 22},   {"$TEMPLATE", 23},
  };
  for (auto [variable, number] : table)
    if (name == variable) return number;
  return std::nullopt;
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < path.size()) {
    if (services::is_path_separator(path[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < path.size() && !services::is_path_separator(path[end])) ++end;
    out.emplace_back(path.substr(start, end - start));
    start = end;
  }
  return out;
}

std::size_t first_separator(std::string_view path) {
  auto found = std::ranges::find_if(path, services::is_path_separator);
  return found == path.end() ? std::string_view::npos : static_cast<std::size_t>(found - path.begin());
}

bool has_wildcard(std::string_view component) { return component.find_first_of("*?") != std::string_view::npos; }

// An absolute path as text without ".", "..", repeated or trailing separators, with its root in one form,
// worked out on the text alone: links are not looked at here, and the operations below the scope's root
// follow none. Nothing for text that is not an absolute path of the platform.
std::optional<std::string> lexically_normal(std::string_view absolute) {
  auto root_length = services::absolute_root_length(absolute);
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
  std::string out = services::normal_root(absolute.substr(0, *root_length));
  for (const auto& part : kept) {
    if (!services::is_path_separator(out.back())) out += services::path_separator;
    out += part;
  }
  return out;
}

// The path with the links of its existing part resolved, as normal text; as written where that fails.
std::string resolved_text(const std::string& path) {
  auto as_path = services::path_from_text(path);
  if (!as_path) return path;
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(*as_path, error);
  if (error) return path;
  return lexically_normal(services::text_of_path(resolved)).value_or(path);
}

// A pattern as its root (the wildcard-free head, where "$APPDATA" and the like stand for their
// directories) and the segments that the path below the root must match. The root is known both as
// written and with its links resolved, so paths written either way are recognised.
struct CompiledPattern {
  std::string root;
  std::string resolved_root;
  std::vector<Segment> tail;
};

std::optional<CompiledPattern> compile_pattern(std::string_view pattern, std::string_view identifier) {
  std::string base;
  std::string_view rest = pattern;
  if (pattern.starts_with('$')) {
    auto slash = first_separator(pattern);
    auto number = variable_directory(pattern.substr(0, slash));
    if (!number) return std::nullopt;
    auto dir = resolve_base_directory(*number, identifier);
    if (!dir || !dir->is_absolute()) return std::nullopt;
    base = services::text_of_path(*dir);
    rest = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash);
  } else if (auto root_length = services::absolute_root_length(pattern)) {
    base = pattern.substr(0, *root_length);
    rest = pattern.substr(*root_length);
  } else {
    return std::nullopt;
  }

  std::vector<std::string> tail = components(rest);
  std::size_t head = 0;
  while (head < tail.size() && !has_wildcard(tail[head])) ++head;
  std::string literal = base;
  for (std::size_t i = 0; i < head; ++i) literal += services::path_separator + tail[i];

  CompiledPattern compiled;
  auto root = lexically_normal(literal);
  if (!root) return std::nullopt;
  compiled.root = std::move(*root);
  compiled.resolved_root = resolved_text(compiled.root);
  for (std::size_t i = head; i < tail.size(); ++i) {
    if (tail[i] == "**") {
      compiled.tail.push_back({Segment::Kind::any_depth, tail[i], std::nullopt});
    } else if (has_wildcard(tail[i])) {
      auto glob = GlobPattern::compile(services::comparable_name(tail[i]));
      if (!glob) return std::nullopt;
      compiled.tail.push_back({Segment::Kind::glob, tail[i], std::move(*glob)});
    } else {
      compiled.tail.push_back({Segment::Kind::literal, tail[i], std::nullopt});
    }
  }
  return compiled;
}

bool matches(std::span<const Segment> segments, std::span<const std::string> parts) {
  if (segments.empty()) return parts.empty();
  const Segment& first = segments.front();
  if (first.kind == Segment::Kind::any_depth) {
    for (std::size_t skip = 0; skip <= parts.size(); ++skip)
      if (matches(segments.subspan(1), parts.subspan(skip))) return true;
    return false;
  }
  if (parts.empty()) return false;
  const std::string name = services::comparable_name(parts.front());
  bool same = first.kind == Segment::Kind::literal ? services::comparable_name(first.text) == name
                                                   : first.glob->matches(name);
  return same && matches(segments.subspan(1), parts.subspan(1));
}

// The names of a normal path below a normal root, if the path is the root or lies below it.
std::optional<std::vector<std::string>> names_below(std::string_view root, std::string_view path) {
  const std::size_t root_length = *services::absolute_root_length(root);
  const std::size_t path_length = *services::absolute_root_length(path);
  if (services::normal_root(root.substr(0, root_length)) != services::normal_root(path.substr(0, path_length)))
    return std::nullopt;
  std::vector<std::string> root_names = components(root.substr(root_length));
  std::vector<std::string> names = components(path.substr(path_length));
  if (names.size() < root_names.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_names.size(); ++i)
    if (services::comparable_name(root_names[i]) != services::comparable_name(names[i])) return std::nullopt;
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(root_names.size()));
  return names;
}

std::optional<CompiledPattern> compile_entry(const ScopeEntry& entry, std::string_view identifier) {
  const ScopeEntry* pattern = &entry;
  if (entry.is_object()) {
    auto it = entry.find("path");
    if (it == entry.end()) return std::nullopt;
    pattern = &*it;
  }
  if (!pattern->is_string()) return std::nullopt;
  return compile_pattern(pattern->get_ref<const std::string&>(), identifier);
}

// Where a normal path lies below the entry's root, written or resolved, when the pattern admits it.
std::optional<services::ScopedPath> entry_target(const ScopeEntry& entry, std::string_view path,
                                                 std::string_view identifier) {
  auto compiled = compile_entry(entry, identifier);
  if (!compiled) return std::nullopt;
  for (const std::string& root : {compiled->root, compiled->resolved_root}) {
    auto names = names_below(root, path);
    if (names && matches(compiled->tail, *names)) return services::ScopedPath{root, std::move(*names)};
  }
  return std::nullopt;
}

bool denied(const ServiceScope& scope, std::string_view path, std::string_view identifier) {
  return std::any_of(scope.deny.begin(), scope.deny.end(),
                     [&](const ScopeEntry& entry) { return entry_target(entry, path, identifier).has_value(); });
}

// The first allow entry that admits the path, unless a deny entry matches it as written or as it lies
// below the allowed root with that root's links resolved.
std::optional<services::ScopedPath> scope_target(const ServiceScope* scope, std::string_view path,
                                                 std::string_view identifier) {
  if (scope == nullptr || denied(*scope, path, identifier)) return std::nullopt;
  for (const auto& entry : scope->allow) {
    auto target = entry_target(entry, path, identifier);
    if (!target) continue;
    std::string resolved = resolved_text(target->root);
    for (const auto& name : target->below) resolved += services::path_separator + name;
    auto normal = lexically_normal(resolved);
    if (!normal || denied(*scope, *normal, identifier)) return std::nullopt;
    return target;
  }
  return std::nullopt;
}
// The service's state: the identifier that its "$APP..." variables resolve with. Set once at setup,
// before any call; calls only read it, so several may run at once.
struct FsState {
  std::string identifier;
};

std::string forbidden(std::string_view given) { return "forbidden path: " + std::string(given); }

std::expected<services::ScopedPath, std::string> admitted_path(std::string_view given, const ServiceCall& call,
                                                               const FsState& state) {
  if (given.empty() || given.find('\0') != std::string_view::npos) return std::unexpected(forbidden(given));
  auto normal = lexically_normal(given);
  if (!normal) return std::unexpected(forbidden(given) + " (not an absolute path)");
  auto target = scope_target(call.scope, *normal, state.identifier);
  if (!target) return std::unexpected(forbidden(given));
  return std::move(*target);
}

std::string failure(std::string_view given, const services::ScopedPath& path, const services::ScopedError& error) {
  using Kind = services::ScopedError::Kind;
  switch (error.kind) {
    case Kind::symbolic_link: return forbidden(given) + " (a symbolic link is on the way)";
    case Kind::unsafe_name: return forbidden(given) + " (a name that the system would not take as written)";
    case Kind::not_regular_file: return "not a regular file: " + path.full();
    case Kind::other_links: return "has other links: " + path.full();
    case Kind::too_large:
      return "failed to read " + path.full() + ": larger than " + std::to_string(services::max_read_size) + " bytes";
    case Kind::os_error: break;
  }
  return "failed to " + std::string(error.action) + " " + path.full() + ": " +
         os_error_text(error.os_error);
}

// A boolean option; a member of another type is an error rather than a guess.
std::expected<bool, std::string> flag_option(const nlohmann::json& options, std::string_view key, bool fallback) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return std::unexpected("option `" + std::string(key) + "` must be true or false");
  return it->get<bool>();
}

// Only the permission bits are kept: a page sets no set-user-ID, set-group-ID or sticky bit.
std::expected<unsigned, std::string> mode_option(const nlohmann::json& options, unsigned fallback) {
  auto it = options.find("mode");
  if (it == options.end() || it->is_null()) return fallback;
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 07777)
    return std::unexpected("option `mode` must be a permission number from 0 to 0o7777");
  return static_cast<unsigned>(it->get<std::uint64_t>()) & 0777;
}

std::expected<nlohmann::json, std::string> fs_exists(const ServiceCall& call, const FsState& state) {
  auto given = services::path_argument(call.payload.json, "path");
  if (!given) return std::unexpected(given.error());
  auto path = admitted_path(*given, call, state);
  if (!path) return std::unexpected(path.error());
  auto found = services::scoped_exists(*path);
  if (!found) return std::unexpected(failure(*given, *path, found.error()));
  return *found;
}

std::expected<nlohmann::json, std::string> fs_mkdir(const ServiceCall& call, const FsState& state) {
  auto given = services::path_argument(call.payload.json, "path");
  if (!given) return std::unexpected(given.error());
  unsigned mode = 0777;
  if (auto options = call.payload.json.find("options"); options != call.payload.json.end() && options->is_object()) {
    auto recursive = flag_option(*options, "recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    // Creating parents would create directories that nobody checked against the scope.
    if (*recursive) return std::unexpected("recursive directory creation is not supported");
    auto chosen = mode_option(*options, mode);
    if (!chosen) return std::unexpected(chosen.error());
    mode = *chosen;
  }
  auto path = admitted_path(*given, call, state);
  if (!path) return std::unexpected(path.error());
  if (auto made = services::scoped_make_directory(*path, mode); !made)
    return std::unexpected(failure(*given, *path, made.error()));
  return nullptr;
}

// The options header holds JSON text, or text that is not JSON (the page's serialised `undefined`),
// which means the defaults.
std::expected<services::WriteMode, std::string> write_mode(const Payload& payload) {
  services::WriteMode mode;
  auto header = payload.headers.find("options");
  if (header == payload.headers.end()) return mode;
  auto parsed = nlohmann::json::parse(header->second, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return mode;
  auto append = flag_option(parsed, "append", mode.append);
  auto create = flag_option(parsed, "create", mode.create);
  auto create_new = flag_option(parsed, "createNew", mode.create_new);
  auto permissions = mode_option(parsed, mode.permissions);
  for (const auto* error : {&append, &create, &create_new})
    if (!*error) return std::unexpected(error->error());
  if (!permissions) return std::unexpected(permissions.error());
  return services::WriteMode{*append, *create, *create_new, *permissions};
}

std::expected<nlohmann::json, std::string> fs_write_text_file(const ServiceCall& call, const FsState& state) {
  if (!call.payload.raw) return std::unexpected("write_text_file takes the file's bytes as the call's body");
  auto header = call.payload.headers.find("path");
  if (header == call.payload.headers.end()) return std::unexpected("missing header `path`");
  if (header->second.find('\0') != std::string::npos) return std::unexpected("header `path` contains a NUL character");
  auto decoded = decode_percent_escapes(header->second);
  // An escaped NUL would name no file: no name can hold one.
  if (!decoded || decoded->contains('\0')) return std::unexpected("header `path` is not a valid percent-encoded path");
  const std::string& given = *decoded;

  auto mode = write_mode(call.payload);
  if (!mode) return std::unexpected(mode.error());
  auto path = admitted_path(given, call, state);
  if (!path) return std::unexpected(path.error());
  if (auto written = services::scoped_write_file(*path, *call.payload.raw, *mode); !written)
    return std::unexpected(failure(given, *path, written.error()));
  return nullptr;
}

std::expected<std::string, std::string> fs_read_text_file(const ServiceCall& call, const FsState& state) {
  auto given = services::path_argument(call.payload.json, "path");
  if (!given) return std::unexpected(given.error());
  auto path = admitted_path(*given, call, state);
  if (!path) return std::unexpected(path.error());
  auto content = services::scoped_read_file(*path);
  if (!content) return std::unexpected(failure(*given, *path, content.error()));
  return std::move(*content);
}

Answer json_answer(const std::expected<nlohmann::json, std::string>& result) {
  return result ? Answer::json_success(services::json_text(*result)) : services::error_answer(result.error());
}

}  // namespace

namespace services {

std::expected<fs::path, std::string> resolve_checked_path(std::string_view given) {
  if (given.empty() || given.find('\0') != std::string_view::npos) return std::unexpected(forbidden(given));
  auto path = services::path_from_text(given);
  if (!services::absolute_root_length(given) || !path) return std::unexpected(forbidden(given) + " (not an absolute path)");
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(*path, error);
  if (error) return std::unexpected("failed to resolve " + std::string(given) + ": " + framework::os_error_text(error.value()));
  return resolved;
}

bool scope_admits_path(const ServiceScope* scope, const fs::path& resolved, std::string_view identifier) {
  auto normal = lexically_normal(services::text_of_path(resolved));
  return normal && scope_target(scope, *normal, identifier).has_value();
}

std::unique_ptr<Service> fs_service(std::string identifier) {
  auto state = std::make_shared<FsState>(FsState{std::move(identifier)});
  return make_service(
      "fs", "", [state](Application& app) { state->identifier = app.context().config.identity.identifier; },
      [state](ServiceCall& call) {
        if (call.command == "exists") {
          call.responder->respond(json_answer(fs_exists(call, *state)));
        } else if (call.command == "mkdir") {
          call.responder->respond(json_answer(fs_mkdir(call, *state)));
        } else if (call.command == "write_text_file") {
          call.responder->respond(json_answer(fs_write_text_file(call, *state)));
        } else if (call.command == "read_text_file") {
          auto content = fs_read_text_file(call, *state);
          call.responder->respond(content ? Answer::bytes_success(std::move(*content))
                                          : services::error_answer(content.error()));
        } else {
          return false;
        }
        return true;
      });
}

}  // namespace services

std::unique_ptr<Service> fs_service() { return services::fs_service(""); }

}  // namespace framework
