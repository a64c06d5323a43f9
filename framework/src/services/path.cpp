// The built-in "path" service: path arithmetic for the page and the base directories of the platform.
#include <algorithm>
#include <memory>
#include <span>

#include "built_service.hpp"
#include "framework/services.hpp"
#include "services/arguments.hpp"
#include "services/path.hpp"
#include "services/platform_paths.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;

// The page learns the platform's separator and path-list delimiter from the bridge object.
std::string path_page_script() {
  auto quoted = [](char c) { return c == '\\' ? std::string(R"("\\")") : "\"" + std::string(1, c) + "\""; };
  return R"JS(if (window.__nativeBridge) Object.defineProperty(window.__nativeBridge, "path", {value: Object.freeze({sep: )JS" +
         quoted(services::path_separator) + ", delimiter: " + quoted(services::path_list_delimiter) + "})});\n";
}

// An identifier that names exactly one directory below its base.
bool is_plain_name(std::string_view identifier) {
  return !identifier.empty() && identifier != "." && identifier != ".." && !identifier.contains('\0') &&
         std::ranges::none_of(identifier, services::is_path_separator);
}

std::optional<fs::path> below(std::optional<fs::path> base, std::string_view identifier) {
  if (!base || !is_plain_name(identifier)) return std::nullopt;
  auto name = services::path_from_text(identifier);
  if (!name) return std::nullopt;
  return *base / *name;
}

// Removes trailing separators but keeps a lone root ("/", and "C:\" on Windows).
std::string strip_trailing_separators(std::string path) {
  std::size_t keep = 1;
  if (auto as_path = services::path_from_text(path))
    keep = std::max(keep, services::text_of_path(as_path->root_path()).size());
  while (path.size() > keep && services::is_path_separator(path.back())) path.pop_back();
  return path;
}

// The page's path as a path of the platform: with a NUL, or on Windows not UTF-8, it names none.
Result<fs::path> platform_path(const std::string& given) {
  auto path = services::path_from_text(given);
  if (!path) return fail("the path is not valid UTF-8 text: " + given);
  return std::move(*path);
}

Result<std::string> final_component(const std::string& given) {
  auto path = platform_path(strip_trailing_separators(given));
  if (!path) return std::unexpected(path.error());
  std::string name = services::text_of_path(path->filename());
  if (name.empty() || name == "." || name == "..") return fail("the path has no final component: " + given);
  return name;
}

// Joins the parts with one separator at each joint; empty parts are skipped, the first part keeps its
// leading separators and the last its trailing ones, and a part of separators alone is kept as it is.
std::string join_parts(std::span<const std::string> parts) {
  std::string joined;
  bool have_leading = false;
  bool first = true;
  bool single = false;  // the first part alone, when it is separators only
  std::string_view first_part;
  std::string_view trailing;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    std::size_t start = 0;
    while (start < part.size() && services::is_path_separator(part[start])) ++start;
    std::size_t end = part.size();
    while (end > start && services::is_path_separator(part[end - 1])) --end;
    std::size_t trail = part.size();
    while (trail > 0 && services::is_path_separator(part[trail - 1])) --trail;
    trailing = part.substr(trail);
    if (!have_leading) {
      single = trail <= start;
      first_part = part;
      joined.append(part.substr(0, start));
      have_leading = true;
    } else {
      single = false;
    }
    if (end == start) continue;
    if (!first) joined += services::path_separator;
    joined.append(part.substr(start, end - start));
    first = false;
  }
  if (single) return std::string(first_part);
  joined.append(trailing);
  return joined;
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

Result<nlohmann::json> resolve_directory(const nlohmann::json& args, const std::string& identifier) {
  if (!args.is_object() || !args.contains("directory")) return fail("missing argument `directory`");
  auto number = directory_number(args["directory"]);
  if (!number)
    return fail("argument `directory` must be a base-directory number from 1 to " +
                std::to_string(last_base_directory) + ", not " + json_text(args["directory"]));
  auto base = resolve_base_directory(*number, identifier);
  if (!base) return fail("base directory " + std::to_string(*number) + " is not available");
  if (!args.contains("path") || args["path"].is_null()) return services::text_of_path(*base);
  auto sub = services::path_argument(args, "path");
  if (!sub) return std::unexpected(sub.error());
  auto sub_path = platform_path(*sub);
  if (!sub_path) return std::unexpected(sub_path.error());
  // A root of any kind ("/", and on Windows "C:" or "\") would replace the base.
  if (sub_path->has_root_path()) return fail("the path must be relative to the base directory");
  return services::text_of_path((*base / *sub_path).lexically_normal());
}

Result<nlohmann::json> join(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
    return fail("argument `paths` must be an array of strings");
  std::vector<std::string> parts;
  for (const auto& part : args["paths"]) {
    if (!part.is_string()) return fail("argument `paths` must be an array of strings");
    parts.push_back(part.get<std::string>());
    if (parts.back().find('\0') != std::string::npos) return fail("argument `paths` holds a path with a NUL character");
  }
  return join_parts(parts);
}

Result<nlohmann::json> run_command(std::string_view command, const nlohmann::json& args,
                                   const std::string& identifier) {
  if (command == "resolve_directory") return resolve_directory(args, identifier);
  if (command == "join") return join(args);

  auto given = services::path_argument(args, "path");
  if (!given) return std::unexpected(given.error());
  if (command == "basename") return final_component(*given);
  auto path = platform_path(*given);
  if (!path) return std::unexpected(path.error());
  if (command == "dirname") {
    std::string stripped = strip_trailing_separators(*given);
    auto as_path = platform_path(stripped);
    if (!as_path) return std::unexpected(as_path.error());
    if (stripped.empty() || !as_path->has_relative_path()) return fail("the path has no parent: " + *given);
    fs::path parent = as_path->parent_path();
    return parent.empty() ? std::string(".") : services::text_of_path(parent);
  }
  if (command == "extname") {
    auto name = final_component(*given);
    if (!name) return std::unexpected(name.error());
    std::string extension = services::text_of_path(platform_path(*name)->extension());
    if (extension.empty()) return fail("the path has no extension: " + *given);
    return extension.substr(1);
  }
  // The platform's own absolute forms count too (UNC on Windows, which the standard library does not see).
  if (command == "is_absolute") return path->is_absolute() || services::absolute_root_length(*given).has_value();
  if (command == "normalize") {
    std::string normal = strip_trailing_separators(services::text_of_path(path->lexically_normal()));
    return normal.empty() ? std::string(".") : normal;
  }
  if (command == "resolve") {
    auto resolved = services::resolve_path_text(*given);
    if (!resolved) return fail("cannot resolve the path: " + *given);
    return std::move(*resolved);
  }
  return fail("unknown command");
}

bool is_path_command(std::string_view command) {
  for (std::string_view known :
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"})
    if (command == known) return true;
  return false;
}

}  // namespace

std::optional<fs::path> resolve_base_directory(int directory, std::string_view identifier) {
  // The application's own directories lie below the platform's configuration, data and cache directories.
  switch (directory) {
    case 13: return below(services::platform_base_directory(3), identifier);
    case 14: return below(services::platform_base_directory(4), identifier);
    case 15: return below(services::platform_base_directory(5), identifier);
    case 16: return below(services::platform_base_directory(2), identifier);
    case 17: return below(services::platform_base_directory(4), identifier).transform([](fs::path p) {
      return p / "logs";
    });
    default: return services::platform_base_directory(directory);
  }
}

std::unique_ptr<Service> path_service() {
  auto identifier = std::make_shared<std::string>();
  return make_service(
      "path", path_page_script(),
      [identifier](const ServiceEnvironment& environment) { *identifier = environment.identifier; },
      [identifier](const ServiceCall& call) -> Result<Answer> {
        if (!is_path_command(call.command)) return command_not_found(call.command);
        auto value = TRY(run_command(call.command, call.payload.json, *identifier));
        return Answer::json_success(json_text(value));
      });
}

}  // namespace framework
