// Build-time resolver: expands the services' permission catalogues and resolves the access profiles
// that the configuration's security settings name against them into the constant rows of
// src/access_data.hpp, from which ravolen::make_access_authority() builds the authority.
//
// Usage: access_gen <catalogues_dir> <app.json> <access_dir> <out.cpp>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view tool = "access_gen";

[[noreturn]] void fail(std::string_view message) { generator::fail(tool, message); }

struct Permission {
  std::string identifier{};
  std::optional<std::string> description{};
  std::vector<std::string> allowed_commands{};
  std::vector<std::string> denied_commands{};
  std::optional<std::vector<json>> allowed_scope{};
  std::optional<std::vector<json>> denied_scope{};
};

struct Set {
  std::string identifier{};
  std::string description{};
  std::vector<std::string> members{};
};

struct Catalogue {
  std::string key{};
  std::optional<Set> default_set{};
  std::map<std::string, Permission> permissions{};
  std::map<std::string, Set> sets{};
  std::optional<nlohmann::ordered_json> scope_schema{};  // a schema document keeps its members in source order
};

using Catalogues = std::map<std::string, Catalogue>;

// ---- Reading the compact catalogue files -------------------------------------------------------

template <typename Json = json>
Json parse_file(const fs::path& path) {
  try {
    return Json::parse(generator::read_file(path));
  } catch (const nlohmann::json::exception& error) {
    fail(path.string() + ": " + error.what());
  }
}

// Every input object is checked against the members it may have, so a misspelt member fails the build
// instead of being ignored.
void expect_members(const json& object, std::initializer_list<std::string_view> allowed, const std::string& where) {
  if (!object.is_object()) fail(where + ": expected an object");
  for (const auto& [name, value] : object.items()) {
    if (std::ranges::find(allowed, name) == allowed.end()) fail(where + ": unknown member \"" + name + "\"");
  }
}

std::string text_of(const json& value, const std::string& where) {
  if (!value.is_string()) fail(where + ": expected a text");
  return value.get<std::string>();
}

std::vector<std::string> texts_of(const json& value, const std::string& where) {
  if (!value.is_array()) fail(where + ": expected a list of texts");
  std::vector<std::string> out;
  for (const json& item : value) out.push_back(text_of(item, where));
  return out;
}

std::vector<json> entries_of(const json& value, const std::string& where) {
  if (!value.is_array()) fail(where + ": expected a list of scope entries");
  return {value.begin(), value.end()};
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void add_permission(Catalogue& catalogue, Permission permission) {
  std::string id = permission.identifier;
  if (catalogue.sets.contains(id) || !catalogue.permissions.emplace(id, std::move(permission)).second) {
    fail(catalogue.key + ": identifier \"" + id + "\" stands twice");
  }
}

void add_set(Catalogue& catalogue, Set set) {
  std::string id = set.identifier;
  if (catalogue.permissions.contains(id) || !catalogue.sets.emplace(id, std::move(set)).second) {
    fail(catalogue.key + ": identifier \"" + id + "\" stands twice");
  }
}

// The command permission pair of each command: "allow-x-y" and "deny-x-y" for the command x_y.
void add_command_permissions(Catalogue& catalogue, const json& compact) {
  const std::string where = catalogue.key;
  std::map<std::string, std::vector<std::string>> allows;
  if (compact.contains("command_allows")) {
    const json& overrides = compact["command_allows"];
    if (!overrides.is_object()) fail(where + ": command_allows must be an object");
    for (const auto& [command, list] : overrides.items()) allows[command] = texts_of(list, where + ": command_allows");
  }
  for (const std::string& command : texts_of(compact.value("commands", json::array()), where + ": commands")) {
    const std::string hyphenated = replace_all(command, "_", "-");
    auto allowed = allows.extract(command);
    add_permission(catalogue, {.identifier = "allow-" + hyphenated,
                               .description = "Enables the " + command + " command without any pre-configured scope.",
                               .allowed_commands = allowed ? std::move(allowed.mapped()) : std::vector{command}});
    add_permission(catalogue, {.identifier = "deny-" + hyphenated,
                               .description = "Denies the " + command + " command without any pre-configured scope.",
                               .denied_commands = {command}});
  }
  if (!allows.empty()) fail(where + ": command_allows names \"" + allows.begin()->first + "\", which is no command");
}

void add_explicit_permissions(Catalogue& catalogue, const json& list) {
  for (const json& item : list) {
    const std::string where = catalogue.key + ": permission";
    expect_members(item, {"identifier", "description", "allowed_commands", "denied_commands", "allowed_scope",
                          "denied_scope"},
                   where);
    Permission permission{.identifier = text_of(item.value("identifier", json()), where + " identifier")};
    const std::string named = where + " " + permission.identifier;
    if (item.contains("description")) permission.description = text_of(item["description"], named);
    if (item.contains("allowed_commands")) permission.allowed_commands = texts_of(item["allowed_commands"], named);
    if (item.contains("denied_commands")) permission.denied_commands = texts_of(item["denied_commands"], named);
    if (item.contains("allowed_scope")) permission.allowed_scope = entries_of(item["allowed_scope"], named);
    if (item.contains("denied_scope")) permission.denied_scope = entries_of(item["denied_scope"], named);
    add_permission(catalogue, std::move(permission));
  }
}

void add_explicit_sets(Catalogue& catalogue, const json& list) {
  for (const json& item : list) {
    const std::string where = catalogue.key + ": set";
    expect_members(item, {"identifier", "description", "members"}, where);
    Set set{.identifier = text_of(item.value("identifier", json()), where + " identifier")};
    set.description = text_of(item.value("description", json()), where + " " + set.identifier);
    set.members = texts_of(item.value("members", json()), where + " " + set.identifier);
    add_set(catalogue, std::move(set));
  }
}

// Base-directory scopes: for every directory key, scope permissions "scope-<key><suffix>" holding the
// key's variables with the given patterns appended, and sets "allow-<key><suffix>" pairing a command
// permission with one of those scopes. A key listed under "groups" stands for several variables.
void add_directory_scopes(Catalogue& catalogue, const json& compact) {
  const std::string where = catalogue.key + ": directory_scopes";
  expect_members(compact, {"entry_member", "keys", "groups", "scopes", "sets"}, where);
  const std::string member = text_of(compact.value("entry_member", json()), where + " entry_member");
  std::map<std::string, std::vector<std::string>> groups;
  if (compact.contains("groups")) {
    for (const auto& [key, variables] : compact["groups"].items()) groups[key] = texts_of(variables, where + " groups");
  }
  for (const std::string& key : texts_of(compact.value("keys", json()), where + " keys")) {
    auto group = groups.find(key);
    const bool grouped = group != groups.end();
    const std::vector<std::string> variables = grouped ? group->second : std::vector{"$" + upper(key)};
    // Grouped keys have texts of their own; the others fill the variable into the template.
    auto describe = [&](const json& item, const std::string& named) {
      if (grouped) return text_of(item.value("group_description", json()), named);
      return replace_all(text_of(item.value("description", json()), named), "{var}", variables.front());
    };
    for (const json& scope : compact.value("scopes", json::array())) {
      expect_members(scope, {"suffix", "patterns", "description", "group_description"}, where + " scope");
      const std::string id = "scope-" + key + text_of(scope.value("suffix", json()), where + " scope suffix");
      std::vector<json> entries;
      for (const std::string& variable : variables) {
        for (const std::string& pattern : texts_of(scope.value("patterns", json()), where + " " + id)) {
          entries.push_back(json{{member, variable + pattern}});
        }
      }
      add_permission(catalogue, {.identifier = id, .description = describe(scope, where + " " + id),
                                 .allowed_scope = std::move(entries)});
    }
    for (const json& set : compact.value("sets", json::array())) {
      expect_members(set, {"suffix", "permission", "scope", "description", "group_description"}, where + " set");
      const std::string id = "allow-" + key + text_of(set.value("suffix", json()), where + " set suffix");
      add_set(catalogue, {.identifier = id,
                          .description = describe(set, where + " " + id),
                          .members = {text_of(set.value("permission", json()), where + " " + id),
                                      "scope-" + key + text_of(set.value("scope", json()), where + " " + id)}});
    }
  }
}

// The umbrella catalogue lists the default sets of the others; its description lists them too.
std::string default_description(const Catalogue& catalogue, const std::vector<std::string>& members) {
  if (catalogue.key != "core") return "Default permissions for the plugin.";
  std::string text = "Default core plugins set which includes:\n";
  for (const std::string& member : members) text += "- '" + member + "'\n";
  return text;
}

Catalogue read_catalogue(const fs::path& path) {
  const json compact = parse_file(path);
  expect_members(compact, {"key", "commands", "command_allows", "permissions", "directory_scopes", "sets", "default",
                        "default_description", "scope_schema"},
                 path.string());
  Catalogue catalogue{.key = text_of(compact.value("key", json()), path.string() + ": key")};
  add_command_permissions(catalogue, compact);
  if (compact.contains("permissions")) add_explicit_permissions(catalogue, compact["permissions"]);
  if (compact.contains("directory_scopes")) add_directory_scopes(catalogue, compact["directory_scopes"]);
  if (compact.contains("sets")) add_explicit_sets(catalogue, compact["sets"]);
  if (compact.contains("default")) {
    std::vector<std::string> members = texts_of(compact["default"], catalogue.key + ": default");
    std::string description = compact.contains("default_description")
                                  ? text_of(compact["default_description"], catalogue.key + ": default_description")
                                  : default_description(catalogue, members);
    catalogue.default_set = Set{.identifier = "default", .description = std::move(description),
                                .members = std::move(members)};
  }
  if (compact.contains("scope_schema")) {
    // Why a second parse: `json` sorts object members, and a schema is read in the order it is written.
    catalogue.scope_schema = parse_file<nlohmann::ordered_json>(path)["scope_schema"];
  }
  return catalogue;
}

std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  if (ec) fail("cannot list " + dir.string() + ": " + ec.message());
  std::ranges::sort(files);
  return files;
}

Catalogues read_catalogues(const fs::path& dir) {
  Catalogues catalogues;
  for (const fs::path& file : json_files(dir)) {
    Catalogue catalogue = read_catalogue(file);
    std::string key = catalogue.key;
    if (!catalogues.emplace(key, std::move(catalogue)).second) fail("catalogue key \"" + key + "\" stands twice");
  }
  if (catalogues.empty()) fail("no catalogue in " + dir.string());
  return catalogues;
}

// ---- Resolving the profiles ---------------------------------------------------------------------

struct Profile {
  std::string identifier{};
  std::string file{};  // where the profile was read, for messages at build time and at start-up
  std::vector<std::string> windows{};
  std::vector<std::string> webviews{};
  std::vector<std::string> permissions{};
};

struct ScopeLists {
  std::vector<json> allow;
  std::vector<json> deny;
};

// A command name of the grant tables and how often each profile reaches it, in profile order.
using GrantCounts = std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>>;

struct Resolution {
  GrantCounts allowed;
  GrantCounts denied;
  std::map<std::string, ScopeLists> service_scopes;
};

Profile read_profile(const fs::path& path) {
  const json compact = parse_file(path);
  const std::string where = path.string();
  // Remote origins and per-permission scopes are not supported: a profile that asks for them fails here.
  expect_members(compact, {"identifier", "description", "windows", "webviews", "permissions"}, where);
  Profile profile{.identifier = text_of(compact.value("identifier", json()), where + ": identifier"), .file = where};
  profile.windows = texts_of(compact.value("windows", json::array()), where + ": windows");
  profile.webviews = texts_of(compact.value("webviews", json::array()), where + ": webviews");
  profile.permissions = texts_of(compact.value("permissions", json()), where + ": permissions");
  if (profile.windows.empty() && profile.webviews.empty()) fail(where + ": the profile names no window or web view");
  return profile;
}

// The identifiers that the security settings name under accessProfiles, in their order.
std::vector<std::string> named_profiles(const fs::path& config_path) {
  const json config = parse_file(config_path);
  const std::string where = config_path.string() + ": app.security.accessProfiles";
  const json* value = &config;
  for (const char* key : {"app", "security", "accessProfiles"}) {
    if (!value->is_object() || !value->contains(key)) return {};
    value = &(*value)[key];
  }
  std::vector<std::string> names = texts_of(*value, where);
  for (auto name = names.begin(); name != names.end(); ++name) {
    if (std::find(names.begin(), name, *name) != name) fail(where + ": \"" + *name + "\" stands twice");
  }
  return names;
}

// The profiles named by the configuration, in its order. Every file of the folder must be one of them:
// a profile that nothing names would otherwise sit there looking as if it granted something.
std::vector<Profile> read_named_profiles(const fs::path& config_path, const fs::path& access_dir) {
  const std::vector<std::string> names = named_profiles(config_path);
  std::map<std::string, Profile> found;
  for (const fs::path& file : json_files(access_dir)) {
    const std::string stem = file.stem().string();
    if (std::ranges::find(names, stem) == names.end()) {
      fail(file.string() + ": the access profile \"" + stem + "\" is not named by app.security.accessProfiles in " +
           config_path.string() + "; name it there or remove the file");
    }
    Profile profile = read_profile(file);
    if (profile.identifier != stem) {
      fail(file.string() + ": holds the access profile \"" + profile.identifier + "\"; a profile's file is named " +
           "after its identifier");
    }
    found.emplace(stem, std::move(profile));
  }
  std::vector<Profile> profiles;
  for (const std::string& name : names) {
    auto profile = found.find(name);
    if (profile == found.end()) {
      fail(config_path.string() + ": app.security.accessProfiles names \"" + name + "\", but there is no " +
           (access_dir / (name + ".json")).string());
    }
    profiles.push_back(std::move(profile->second));
  }
  return profiles;
}

std::string service_of(std::string_view catalogue_key) {
  constexpr std::string_view core = "core:";
  if (catalogue_key.starts_with(core)) catalogue_key.remove_prefix(core.size());
  return std::string(catalogue_key);
}

class Resolver {
 public:
  Resolver(const Catalogues& catalogues, Resolution& out, std::size_t profile_index)
      : catalogues_(catalogues), out_(out), profile_(profile_index) {}

  void resolve_reference(const std::string& reference, const std::string& reached_from) {
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string::npos) {
      fail(reached_from + ": \"" + reference + "\" is not a reference (catalogue key, colon, identifier)");
    }
    resolve(reference.substr(0, colon), reference.substr(colon + 1), reached_from);
  }

 private:
  void resolve(const std::string& key, const std::string& identifier, const std::string& reached_from) {
    auto catalogue = catalogues_.find(key);
    if (catalogue == catalogues_.end()) {
      fail(reached_from + ": \"" + key + ":" + identifier + "\" names the catalogue \"" + key + "\", which does not exist");
    }
    const std::string name = key + ":" + identifier;
    if (std::ranges::find(path_, name) != path_.end()) fail(reached_from + ": \"" + name + "\" contains itself");
    path_.push_back(name);
    const Catalogue& c = catalogue->second;
    if (identifier == "default") {
      if (!c.default_set) fail(reached_from + ": the catalogue \"" + key + "\" has no default set");
      expand(c, *c.default_set, name);
    } else if (auto permission = c.permissions.find(identifier); permission != c.permissions.end()) {
      apply(key, permission->second);
    } else if (auto set = c.sets.find(identifier); set != c.sets.end()) {
      expand(c, set->second, name);
    } else {
      fail(reached_from + ": \"" + name + "\" names no permission or set of the catalogue \"" + key + "\"");
    }
    path_.pop_back();
  }

  void expand(const Catalogue& catalogue, const Set& set, const std::string& name) {
    for (const std::string& member : set.members) {
      if (member.find(':') != std::string::npos) {
        resolve_reference(member, name);
      } else {
        resolve(catalogue.key, member, name);
      }
    }
  }

  void count(GrantCounts& table, const std::string& command) {
    auto& counts = table[command];
    if (counts.empty() || counts.back().first != profile_) counts.emplace_back(profile_, 0);
    ++counts.back().second;
  }

  void apply(const std::string& key, const Permission& permission) {
    const std::string service = service_of(key);
    const bool has_commands = !permission.allowed_commands.empty() || !permission.denied_commands.empty();
    const bool has_scope = (permission.allowed_scope && !permission.allowed_scope->empty()) ||
                           (permission.denied_scope && !permission.denied_scope->empty());
    if (has_commands && has_scope) {
      // Why: such a permission needs a per-command scope table, which nothing here builds yet.
      fail("\"" + key + ":" + permission.identifier + "\" carries both commands and scope entries");
    }
    for (const std::string& command : permission.allowed_commands) count(out_.allowed, "plugin:" + service + "|" + command);
    for (const std::string& command : permission.denied_commands) count(out_.denied, "plugin:" + service + "|" + command);
    if (!has_scope) return;
    ScopeLists& scope = out_.service_scopes[service];
    if (permission.allowed_scope) std::ranges::copy(*permission.allowed_scope, std::back_inserter(scope.allow));
    if (permission.denied_scope) std::ranges::copy(*permission.denied_scope, std::back_inserter(scope.deny));
  }

  const Catalogues& catalogues_;
  Resolution& out_;
  std::size_t profile_;
  std::vector<std::string> path_;  // the sets being expanded, to refuse a set that contains itself
};

// ---- Writing the C++ rows -----------------------------------------------------------------------

// Texts are stored once; rows refer to them by index.
class TextPool {
 public:
  std::size_t add(const std::string& text) {
    auto [it, inserted] = index_.emplace(text, texts_.size());
    if (inserted) texts_.push_back(text);
    return it->second;
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<std::string> texts_;
};

// Lists of text indices, stored end to end; a list is written as Range{first, count}.
class ListPool {
 public:
  explicit ListPool(TextPool& texts) : texts_(texts) {}
  std::string add(const std::vector<std::string>& items) {
    const std::size_t first = items_.size();
    for (const std::string& item : items) items_.push_back(texts_.add(item));
    return "Range{" + std::to_string(first) + ", " + std::to_string(items.size()) + "}";
  }
  std::string add_entries(const std::vector<json>& entries) {
    std::vector<std::string> texts;
    for (const json& entry : entries) texts.push_back(entry.dump());  // members in ascending byte order
    return add(texts);
  }
  const std::vector<std::size_t>& items() const { return items_; }

 private:
  TextPool& texts_;
  std::vector<std::size_t> items_;
};

std::string optional_text(TextPool& texts, const std::optional<std::string>& text) {
  return text ? std::to_string(texts.add(*text)) : "std::nullopt";
}

std::string optional_entries(ListPool& lists, const std::optional<std::vector<json>>& entries) {
  return entries ? lists.add_entries(*entries) : "std::nullopt";
}

std::string set_row(TextPool& texts, ListPool& lists, const Set& set) {
  return "SetRow{" + std::to_string(texts.add(set.identifier)) + ", " + std::to_string(texts.add(set.description)) + ", " +
         lists.add(set.members) + "}";
}

std::string grant_rows(TextPool& texts, const GrantCounts& table, std::size_t& rows) {
  std::string out;
  rows = 0;
  for (const auto& [name, counts] : table) {
    for (const auto& [profile, count] : counts) {
      out += "    {" + std::to_string(texts.add(name)) + ", " + std::to_string(profile) + ", " + std::to_string(count) +
             "},\n";
      ++rows;
    }
  }
  return out;
}

std::string render(const Catalogues& catalogues, const std::vector<Profile>& profiles, const Resolution& resolution) {
  TextPool texts;
  ListPool lists(texts);
  std::string permission_rows;
  std::string set_rows;
  std::string catalogue_rows;
  std::size_t permission_count = 0;
  std::size_t set_count = 0;
  for (const auto& [key, catalogue] : catalogues) {
    const std::size_t first_permission = permission_count;
    for (const auto& [id, p] : catalogue.permissions) {
      permission_rows += "    {" + std::to_string(texts.add(id)) + ", " + optional_text(texts, p.description) + ", " +
                         lists.add(p.allowed_commands) + ", " + lists.add(p.denied_commands) + ", " +
                         optional_entries(lists, p.allowed_scope) + ", " + optional_entries(lists, p.denied_scope) +
                         "},\n";
      ++permission_count;
    }
    const std::size_t first_set = set_count;
    for (const auto& [id, set] : catalogue.sets) {
      set_rows += "    " + set_row(texts, lists, set) + ",\n";
      ++set_count;
    }
    catalogue_rows += "    {" + std::to_string(texts.add(key)) + ", " +
                      (catalogue.default_set ? set_row(texts, lists, *catalogue.default_set) : "std::nullopt") + ", {" +
                      std::to_string(first_permission) + ", " + std::to_string(permission_count - first_permission) +
                      "}, {" + std::to_string(first_set) + ", " + std::to_string(set_count - first_set) + "}, " +
                      (catalogue.scope_schema ? std::to_string(texts.add(catalogue.scope_schema->dump()))
                                              : "std::nullopt") +
                      "},\n";
  }
  std::string profile_rows;
  for (const Profile& profile : profiles) {
    profile_rows += "    {" + std::to_string(texts.add(profile.identifier)) + ", " +
                    std::to_string(texts.add(profile.file)) + ", " + lists.add(profile.windows) + ", " +
                    lists.add(profile.webviews) + "},\n";
  }
  std::size_t allowed_count = 0;
  std::size_t denied_count = 0;
  const std::string allowed_rows = grant_rows(texts, resolution.allowed, allowed_count);
  const std::string denied_rows = grant_rows(texts, resolution.denied, denied_count);
  std::string scope_rows;
  for (const auto& [service, scope] : resolution.service_scopes) {
    scope_rows += "    {" + std::to_string(texts.add(service)) + ", " + lists.add_entries(scope.allow) + ", " +
                  lists.add_entries(scope.deny) + "},\n";
  }

  // Each table is an array of its own here, reached through the span that access_data.hpp declares.
  std::string tables;
  std::string spans;
  auto table = [&](std::string_view type, std::string_view name, std::size_t size, const std::string& rows) {
    tables += "constexpr std::array<" + std::string(type) + ", " + std::to_string(size) + "> " + std::string(name) +
              "_table{{\n" + rows + "}};\n\n";
    spans += "constinit const std::span<const " + std::string(type) + "> " + std::string(name) + " = " +
             std::string(name) + "_table;\n";
  };
  std::string text_rows;
  for (const std::string& text : texts.texts()) text_rows += "    " + generator::cpp_string_literal(text) + "sv,\n";
  std::string list_rows;
  for (std::size_t i = 0; i < lists.items().size(); ++i) {
    list_rows += (i % 16 == 0 ? "    " : " ") + std::to_string(lists.items()[i]) + ",";
    if (i % 16 == 15 || i + 1 == lists.items().size()) list_rows += "\n";
  }
  table("std::string_view", "texts", texts.texts().size(), text_rows);
  table("std::uint32_t", "lists", lists.items().size(), list_rows);
  table("PermissionRow", "permission_rows", permission_count, permission_rows);
  table("SetRow", "set_rows", set_count, set_rows);
  table("CatalogueRow", "catalogue_rows", catalogues.size(), catalogue_rows);
  table("ProfileRow", "profile_rows", profiles.size(), profile_rows);
  table("GrantRow", "allowed_rows", allowed_count, allowed_rows);
  table("GrantRow", "denied_rows", denied_count, denied_rows);
  table("ServiceScopeRow", "service_scope_rows", resolution.service_scopes.size(), scope_rows);

  std::string out;
  out += "// Generated by access_gen from the services' catalogues and the access profiles. Do not edit.\n";
  out += "#include <array>\n#include <cstdint>\n#include <optional>\n#include <span>\n#include <string_view>\n\n";
  out += "#include \"access_data.hpp\"\n\n";
  out += "namespace ravolen::access_data {\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";
  out += tables;
  out += "}  // namespace\n\n";
  out += spans;
  out += "\n}  // namespace ravolen::access_data\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage: access_gen <catalogues_dir> <app.json> <access_dir> <out.cpp>");
  const Catalogues catalogues = read_catalogues(argv[1]);
  const std::vector<Profile> profiles = read_named_profiles(argv[2], argv[3]);
  Resolution resolution;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    Resolver resolver(catalogues, resolution, i);
    for (const std::string& reference : profiles[i].permissions) {
      resolver.resolve_reference(reference, "profile \"" + profiles[i].identifier + "\"");
    }
  }
  generator::write_if_changed(argv[4], render(catalogues, profiles, resolution));
  return 0;
}
