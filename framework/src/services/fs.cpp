// The "fs" service: file access for the page, admitted path by path against the service's scope.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include <glib.h>

#include "framework/app.hpp"
#include "framework/glob.hpp"
#include "framework/services.hpp"
#include "services/internal.hpp"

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
  for (auto start = path.find_first_not_of('/'); start != std::string_view::npos;
       start = path.find_first_not_of('/', start)) {
    auto end = std::min(path.find('/', start), path.size());
    out.emplace_back(path.substr(start, end - start));
    start = end;
  }
  return out;
}

bool has_wildcard(std::string_view component) { return component.find_first_of("*?") != std::string_view::npos; }

// A pattern as segments. The text of a base directory and the wildcard-free head are literal and are
// resolved like checked paths, so both sides of a comparison carry the same real directories.
std::optional<std::vector<Segment>> compile_pattern(std::string_view pattern, std::string_view identifier) {
  std::string base;
  std::string_view rest = pattern;
  if (pattern.starts_with('$')) {
    auto slash = pattern.find('/');
    auto number = variable_directory(pattern.substr(0, slash));
    if (!number) return std::nullopt;
    auto dir = resolve_base_directory(*number, identifier);
    if (!dir) return std::nullopt;
    base = dir->string();
    rest = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash);
  } else if (!pattern.starts_with('/')) {
    return std::nullopt;
  }

  std::vector<std::string> tail = components(rest);
  std::size_t head = 0;
  while (head < tail.size() && !has_wildcard(tail[head]) && tail[head] != "**") ++head;
  std::string literal = base;
  for (std::size_t i = 0; i < head; ++i) literal += "/" + tail[i];
  if (literal.empty()) literal = "/";

  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::path(literal), error);
  if (error) return std::nullopt;

  std::vector<Segment> segments;
  for (auto& part : components(resolved.string())) segments.push_back({Segment::Kind::literal, part, std::nullopt});
  for (std::size_t i = head; i < tail.size(); ++i) {
    if (tail[i] == "**") {
      segments.push_back({Segment::Kind::any_depth, tail[i], std::nullopt});
    } else if (has_wildcard(tail[i])) {
      auto glob = GlobPattern::compile(tail[i]);
      if (!glob) return std::nullopt;
      segments.push_back({Segment::Kind::glob, tail[i], std::move(*glob)});
    } else {
      segments.push_back({Segment::Kind::literal, tail[i], std::nullopt});
    }
  }
  return segments;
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
  bool same = first.kind == Segment::Kind::literal ? first.text == parts.front() : first.glob->matches(parts.front());
  return same && matches(segments.subspan(1), parts.subspan(1));
}

bool entry_matches(const ScopeEntry& entry, const std::vector<std::string>& parts, std::string_view identifier) {
  const ScopeEntry* pattern = &entry;
  if (entry.is_object()) {
    auto it = entry.find("path");
    if (it == entry.end()) return false;
    pattern = &*it;
  }
  if (!pattern->is_string()) return false;
  auto segments = compile_pattern(pattern->get_ref<const std::string&>(), identifier);
  return segments && matches(*segments, parts);
}

// The service's state: the identifier that its "$APP..." variables resolve with.
struct FsState {
  std::string identifier;
};

std::string forbidden(std::string_view given) { return "forbidden path: " + std::string(given); }

std::expected<fs::path, std::string> admitted_path(const std::string& given, const ServiceCall& call,
                                                    const FsState& state) {
  auto resolved = services::resolve_checked_path(given);
  if (!resolved) return std::unexpected(resolved.error());
  if (!services::scope_admits_path(call.scope, *resolved, state.identifier)) return std::unexpected(forbidden(given));
  return resolved;
}

std::string failure(std::string_view action, const fs::path& path, int error_number) {
  return "failed to " + std::string(action) + " " + path.string() + ": " + services::os_error_text(error_number);
}

std::expected<nlohmann::json, std::string> fs_exists(const ServiceCall& call, const FsState& state) {
  auto given = services::string_argument(call.payload.json, "path");
  if (!given) return std::unexpected(given.error());
  auto path = admitted_path(*given, call, state);
  if (!path) return std::unexpected(path.error());
  struct stat info {};
  if (::stat(path->c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(failure("check", *path, errno));
}

std::expected<nlohmann::json, std::string> fs_mkdir(const ServiceCall& call, const FsState& state) {
  auto given = services::string_argument(call.payload.json, "path");
  if (!given) return std::unexpected(given.error());
  mode_t mode = 0777;
  if (auto options = call.payload.json.find("options"); options != call.payload.json.end() && options->is_object()) {
    // Creating parents would create directories that nobody checked against the scope.
    if (options->value("recursive", false)) return std::unexpected("recursive directory creation is not supported");
    if (auto m = options->find("mode"); m != options->end() && m->is_number_unsigned() && m->get<unsigned>() <= 07777)
      mode = static_cast<mode_t>(m->get<unsigned>());
  }
  auto path = admitted_path(*given, call, state);
  if (!path) return std::unexpected(path.error());
  if (::mkdir(path->c_str(), mode) != 0) return std::unexpected(failure("create directory", *path, errno));
  return nullptr;
}

// Opens without following a symbolic link in the last place: the check resolved every link that existed,
// so a link found now is a dangling one (or new) and could point anywhere.
std::expected<int, int> open_file(const fs::path& path, int flags, mode_t mode = 0666) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

std::expected<nlohmann::json, std::string> fs_write_text_file(const ServiceCall& call, const FsState& state) {
  if (!call.payload.raw) return std::unexpected("write_text_file takes the file's bytes as the call's body");
  auto header = call.payload.headers.find("path");
  if (header == call.payload.headers.end()) return std::unexpected("missing header `path`");
  // NULL for a malformed escape or an escaped NUL.
  gchar* decoded = g_uri_unescape_string(header->second.c_str(), nullptr);
  if (decoded == nullptr) return std::unexpected("header `path` is not a valid percent-encoded path");
  std::string given(decoded);
  g_free(decoded);

  int flags = O_WRONLY | O_CREAT | O_TRUNC;
  mode_t mode = 0666;
  if (auto options = call.payload.headers.find("options"); options != call.payload.headers.end()) {
    auto parsed = nlohmann::json::parse(options->second, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
      if (parsed.value("append", false)) flags = (flags & ~O_TRUNC) | O_APPEND;
      if (!parsed.value("create", true)) flags &= ~O_CREAT;
      if (parsed.value("createNew", false)) flags |= O_CREAT | O_EXCL;
      if (auto m = parsed.find("mode"); m != parsed.end() && m->is_number_unsigned() && m->get<unsigned>() <= 07777)
        mode = static_cast<mode_t>(m->get<unsigned>());
    }
  }

  auto path = admitted_path(given, call, state);
  if (!path) return std::unexpected(path.error());
  auto fd = open_file(*path, flags, mode);
  if (!fd) return std::unexpected(failure("open", *path, fd.error()));
  std::span<const std::uint8_t> bytes = *call.payload.raw;
  while (!bytes.empty()) {
    ssize_t written = ::write(*fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      int error = errno;
      ::close(*fd);
      return std::unexpected(failure("write", *path, error));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  if (::close(*fd) != 0 && errno != EINTR) return std::unexpected(failure("write", *path, errno));
  return nullptr;
}

std::expected<std::string, std::string> fs_read_text_file(const ServiceCall& call, const FsState& state) {
  auto given = services::string_argument(call.payload.json, "path");
  if (!given) return std::unexpected(given.error());
  auto path = admitted_path(*given, call, state);
  if (!path) return std::unexpected(path.error());
  auto fd = open_file(*path, O_RDONLY);
  if (!fd) return std::unexpected(failure("open", *path, fd.error()));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(*fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(*fd);
      return std::unexpected(failure("read", *path, error));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(*fd);
  return content;
}

Answer json_answer(const std::expected<nlohmann::json, std::string>& result) {
  return result ? Answer::json_success(services::json_text(*result)) : Answer::error_text(result.error());
}

}  // namespace

namespace services {

std::expected<fs::path, std::string> resolve_checked_path(std::string_view given) {
  if (given.empty() || given.find('\0') != std::string_view::npos) return std::unexpected(forbidden(given));
  if (!given.starts_with('/')) return std::unexpected(forbidden(given) + " (not an absolute path)");
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::path(given), error);
  if (error) return std::unexpected("failed to resolve " + std::string(given) + ": " + os_error_text(error.value()));
  return resolved;
}

bool scope_admits_path(const ServiceScope* scope, const fs::path& resolved, std::string_view identifier) {
  if (scope == nullptr) return false;
  std::vector<std::string> parts = components(resolved.string());
  for (const auto& entry : scope->deny)
    if (entry_matches(entry, parts, identifier)) return false;
  for (const auto& entry : scope->allow)
    if (entry_matches(entry, parts, identifier)) return true;
  return false;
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
                                          : Answer::error_text(content.error()));
        } else {
          return false;
        }
        return true;
      });
}

}  // namespace services

std::unique_ptr<Service> fs_service() { return services::fs_service(""); }

}  // namespace framework
