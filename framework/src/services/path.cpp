// The built-in "path" service: path arithmetic for the page and the base directories of the platform.
#include <cstdlib>
#include <memory>

#include <glib.h>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "services/internal.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;

// The page learns the platform's separator and path-list delimiter from the bridge object.
constexpr std::string_view path_page_script =
    R"JS(if (window.__nativeBridge) Object.defineProperty(window.__nativeBridge, "path", {value: Object.freeze({sep: "/", delimiter: ":"})});
)JS";

// Only absolute values count: a relative XDG variable is invalid and must be ignored.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> xdg_dir(const char* variable, const char* below_home) {
  if (auto dir = absolute_env(variable)) return dir;
  if (auto home = absolute_env("HOME")) return *home / below_home;
  return std::nullopt;
}

std::optional<fs::path> user_special_dir(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (dir == nullptr) return std::nullopt;
  return fs::path(dir);
}

std::optional<fs::path> executable_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return exe.parent_path();
}

// An identifier that names exactly one directory below its base.
bool is_plain_name(std::string_view identifier) {
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         identifier.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<fs::path> below(std::optional<fs::path> base, std::string_view identifier) {
  if (!base || !is_plain_name(identifier)) return std::nullopt;
  return *base / identifier;
}

// Removes trailing separators but keeps a lone root.
std::string strip_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::expected<std::string, std::string> final_component(const std::string& given) {
  fs::path path(strip_trailing_separators(given));
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected("the path has no final component: " + given);
  return name;
}

constexpr int last_base_directory = 23;

// A base-directory number as the page sends it: an integer in the known range. JSON numbers beyond the
// range of int, negative ones and fractions are refused rather than cut to some other directory.
std::optional<int> directory_number(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number >= 1 && number <= last_base_directory) return static_cast<int>(number);
  } else if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number >= 1 && number <= last_base_directory) return static_cast<int>(number);
  }
  return std::nullopt;
}

std::expected<nlohmann::json, std::string> run_command(std::string_view command, const nlohmann::json& args,
                                                       const std::string& identifier) {
  if (command == "resolve_directory") {
    if (!args.is_object() || !args.contains("directory")) return std::unexpected("missing argument `directory`");
    auto number = directory_number(args["directory"]);
    if (!number)
      return std::unexpected("argument `directory` must be a base-directory number from 1 to " +
                             std::to_string(last_base_directory) + ", not " + services::json_text(args["directory"]));
    auto base = resolve_base_directory(*number, identifier);
    if (!base) return std::unexpected("base directory " + std::to_string(*number) + " is not available");
    if (!args.contains("path") || args["path"].is_null()) return base->string();
    auto sub = services::path_argument(args, "path");
    if (!sub) return std::unexpected(sub.error());
    if (g_path_is_absolute(sub->c_str())) return std::unexpected("the path must be relative to the base directory");
    return (*base / *sub).lexically_normal().string();
  }
  if (command == "join") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
      return std::unexpected("argument `paths` must be an array of strings");
    std::vector<std::string> parts;
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) return std::unexpected("argument `paths` must be an array of strings");
      parts.push_back(part.get<std::string>());
      if (parts.back().find('\0') != std::string::npos)
        return std::unexpected("argument `paths` holds a path with a NUL character");
    }
    std::vector<gchar*> pointers;
    for (auto& part : parts) pointers.push_back(part.data());
    pointers.push_back(nullptr);
    gchar* joined = g_build_filenamev(pointers.data());
    std::string result(joined);
    g_free(joined);
    return result;
  }

  auto path = services::path_argument(args, "path");
  if (!path) return std::unexpected(path.error());
  if (command == "basename") return final_component(*path);
  if (command == "dirname") {
    std::string stripped = strip_trailing_separators(*path);
    fs::path as_path(stripped);
    if (stripped.empty() || stripped == "/") return std::unexpected("the path has no parent: " + *path);
    fs::path parent = as_path.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
  }
  if (command == "extname") {
    auto name = final_component(*path);
    if (!name) return std::unexpected(name.error());
    std::string extension = fs::path(*name).extension().string();
    if (extension.empty()) return std::unexpected("the path has no extension: " + *path);
    return extension.substr(1);
  }
  if (command == "is_absolute") return static_cast<bool>(g_path_is_absolute(path->c_str()));
  if (command == "normalize") {
    std::string normal = strip_trailing_separators(fs::path(*path).lexically_normal().string());
    return normal.empty() ? std::string(".") : normal;
  }
  if (command == "resolve") {
    gchar* resolved = g_canonicalize_filename(path->c_str(), nullptr);
    std::string result(resolved);
    g_free(resolved);
    return result;
  }
  return std::unexpected("unknown command");
}

bool is_path_command(std::string_view command) {
  for (std::string_view known :
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"})
    if (command == known) return true;
  return false;
}

}  // namespace

std::optional<fs::path> resolve_base_directory(int directory, std::string_view identifier) {
  switch (directory) {
    case 1: return user_special_dir(G_USER_DIRECTORY_MUSIC);
    case 2: return xdg_dir("XDG_CACHE_HOME", ".cache");
    case 3: return xdg_dir("XDG_CONFIG_HOME", ".config");
    case 4: return xdg_dir("XDG_DATA_HOME", ".local/share");
    case 5: return xdg_dir("XDG_DATA_HOME", ".local/share");
    case 6: return user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    case 7: return user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    case 8: return user_special_dir(G_USER_DIRECTORY_PICTURES);
    case 9: return user_special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
    case 10: return user_special_dir(G_USER_DIRECTORY_VIDEOS);
    case 11: return executable_dir();
    case 12: return fs::path(g_get_tmp_dir());
    case 13: return below(xdg_dir("XDG_CONFIG_HOME", ".config"), identifier);
    case 14: return below(xdg_dir("XDG_DATA_HOME", ".local/share"), identifier);
    case 15: return below(xdg_dir("XDG_DATA_HOME", ".local/share"), identifier);
    case 16: return below(xdg_dir("XDG_CACHE_HOME", ".cache"), identifier);
    case 17: {
      auto data = below(xdg_dir("XDG_DATA_HOME", ".local/share"), identifier);
      if (!data) return std::nullopt;
      return *data / "logs";
    }
    case 18: return user_special_dir(G_USER_DIRECTORY_DESKTOP);
    case 19: return xdg_dir("XDG_BIN_HOME", ".local/bin");
    case 20: return xdg_dir("XDG_DATA_HOME", ".local/share").transform([](fs::path p) { return p / "fonts"; });
    case 21: return absolute_env("HOME");
    case 22: return absolute_env("XDG_RUNTIME_DIR");
    case 23: return user_special_dir(G_USER_DIRECTORY_TEMPLATES);
    default: return std::nullopt;
  }
}

namespace services {

std::expected<std::string, std::string> path_argument(const nlohmann::json& args, std::string_view key) {
  auto text = string_argument(args, key);
  if (text && text->find('\0') != std::string::npos)
    return std::unexpected("argument `" + std::string(key) + "` contains a NUL character");
  return text;
}

std::unique_ptr<Service> path_service(std::string identifier) {
  auto bound = std::make_shared<std::string>(std::move(identifier));
  return make_service(
      "path", std::string(path_page_script),
      [bound](Application& app) { *bound = app.context().config.identity.identifier; },
      [bound](ServiceCall& call) {
        if (!is_path_command(call.command)) return false;
        auto result = run_command(call.command, call.payload.json, *bound);
        call.responder->respond(result ? Answer::json_success(json_text(*result)) : error_answer(result.error()));
        return true;
      });
}

}  // namespace services
}  // namespace framework
