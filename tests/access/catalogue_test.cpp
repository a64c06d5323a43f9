// The permission catalogues as the generated access data builds them.
#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "access_profile.hpp"

namespace {

using framework::CatalogPermission;
using framework::CatalogSet;
using framework::PermissionCatalog;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Builds the application's access authority on the first call and hands every later call the same
// instance, so all tests here share one build and the order in which they run does not matter.
const framework::AccessAuthority& authority() {
  static const framework::AccessAuthority built = ravolen::make_access_authority();
  return built;
}

// Throws instead of returning an end iterator, so a misspelled key fails the test with the key in
// the message rather than dereferencing past the map's end.
const PermissionCatalog& catalogue(const std::string& key) {
  const auto& map = authority().catalogues();
  auto found = map.find(key);
  if (found == map.end()) throw std::runtime_error("no catalogue " + key);
  return found->second;
}

// at() throws std::out_of_range for an unknown identifier, so a missing permission shows up as a
// test failure.
const CatalogPermission& permission(const std::string& key, const std::string& id) {
  return catalogue(key).permissions.at(id);
}

// The auto parameter makes this a template that works for any map whose entries have a first
// member. Keys come back in the map's own iteration order, which the order checks below depend on.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// value() throws std::bad_optional_access when the scope is absent rather than yielding an empty
// list. Each entry must hold a string "path" member, or at() or get throws.
std::vector<std::string> paths(const std::optional<std::vector<framework::ScopeEntry>>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries.value()) out.push_back(entry.at("path").get<std::string>());
  return out;
}

// The keys sort by bytes. "core" comes before "core:app" because it is a prefix of it, and
// "core:window" comes before "fs" because 'c' is less than 'f'. No catalogue is registered under
// the reserved application key.
TEST(Catalogues, MapHoldsTwelveInByteOrder) {
  EXPECT_THAT(keys_of(authority().catalogues()),
              ElementsAre("core", "core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
                          "core:tray", "core:webview", "core:window", "fs", "opener"));
  EXPECT_FALSE(authority().has_app_catalogue());
}

// The umbrella catalogue has nothing of its own. Its default set only names the nine service
// defaults by their full "core:<service>:default" references, and keeps them in listed order
// rather than sorted order.
TEST(Catalogues, CoreUmbrellaIsNineReferences) {
  const PermissionCatalog& core = catalogue("core");
  EXPECT_THAT(core.permissions, IsEmpty());
  EXPECT_THAT(core.sets, IsEmpty());
  EXPECT_FALSE(core.scope_schema);
  ASSERT_TRUE(core.default_set);
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_THAT(core.default_set->members,
              ElementsAre("core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                          "core:tray:default"));
  // The description repeats the nine references in member order, one per line, and the last line
  // also ends in a newline.
  EXPECT_EQ(core.default_set->description,
            "Default core plugins set which includes:\n- 'core:path:default'\n- 'core:event:default'\n"
            "- 'core:window:default'\n- 'core:webview:default'\n- 'core:app:default'\n- 'core:image:default'\n"
            "- 'core:resources:default'\n- 'core:menu:default'\n- 'core:tray:default'\n");
}

// Each service catalogue has exactly one allow- and one deny- permission per command, so
// permissions.size() is twice the command count. For example, core:app's 7 commands give 14
// entries, and only 3 of them are in its default set.
TEST(Catalogues, CoreServiceCataloguesHaveCommandPairsAndDefaults) {
  struct Case {
    std::string key;
    std::size_t commands;
    std::size_t default_members;
  };
  const Case cases[] = {{"core:app", 7, 3},   {"core:event", 4, 4},      {"core:image", 5, 5},
                        {"core:menu", 22, 22}, {"core:path", 8, 8},      {"core:resources", 1, 1},
                        {"core:tray", 11, 11}, {"core:webview", 17, 4}, {"core:window", 73, 25}};
  std::size_t total = 0;
  for (const Case& c : cases) {
    // Labels every failure in this iteration with the catalogue key, because all nine cases share
    // the same source lines.
    SCOPED_TRACE(c.key);
    const PermissionCatalog& cat = catalogue(c.key);
    EXPECT_EQ(cat.permissions.size(), 2 * c.commands);
    EXPECT_THAT(cat.sets, IsEmpty());
    EXPECT_FALSE(cat.scope_schema);
    ASSERT_TRUE(cat.default_set);
    EXPECT_EQ(cat.default_set->description, "Default permissions for the plugin.");
    EXPECT_EQ(cat.default_set->members.size(), c.default_members);
    // Every default member is an "allow-" permission of the same catalogue.
    for (const std::string& member : cat.default_set->members) {
      // A default member must be an allow- entry that exists in this catalogue's own permissions.
      // A deny- entry or a name from another catalogue fails here.
      EXPECT_TRUE(member.starts_with("allow-") && cat.permissions.contains(member)) << member;
    }
    total += c.commands;
  }
  // 7+4+5+22+8+1+11+17+73 = 148 commands across the nine service catalogues.
  EXPECT_EQ(total, 148u);
  // The smallest catalogue shows the pairing directly: its single command "close" yields exactly
  // these two entries.
  EXPECT_THAT(keys_of(catalogue("core:resources").permissions), ElementsAre("allow-close", "deny-close"));
}

// A command permission's identifier is allow- or deny- followed by the command name with
// underscores turned into hyphens. For example, "deny-set-as-windows-menu-for-nsapp" denies
// "set_as_windows_menu_for_nsapp", and the description names the command in its underscore form.
// The opener case shows the rule also holds outside the core catalogues.
TEST(Catalogues, CommandPermissionsFollowTheNamingRule) {
  struct Case {
    std::string key, id;
    std::vector<std::string> allowed, denied;
    std::string description;
  };
  const Case cases[] = {
      {"core:menu", "allow-remove-at", {"remove_at"}, {}, "Enables the remove_at command without any pre-configured scope."},
      {"core:menu", "deny-set-as-windows-menu-for-nsapp", {}, {"set_as_windows_menu_for_nsapp"},
       "Denies the set_as_windows_menu_for_nsapp command without any pre-configured scope."},
      {"core:app", "allow-framework-version", {"framework_version"}, {},
       "Enables the framework_version command without any pre-configured scope."},
      {"opener", "deny-reveal-item-in-dir", {}, {"reveal_item_in_dir"},
       "Denies the reveal_item_in_dir command without any pre-configured scope."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const CatalogPermission& p = permission(c.key, c.id);
    EXPECT_EQ(p.identifier, c.id);
    EXPECT_EQ(p.allowed_commands, c.allowed);
    EXPECT_EQ(p.denied_commands, c.denied);
    EXPECT_EQ(p.description, c.description);
    // Plain command permissions carry no scope entries on either side.
    EXPECT_FALSE(p.allowed_scope);
    EXPECT_FALSE(p.denied_scope);
  }
}

TEST(Catalogues, IterationOrderIsByIdentifierNotByDefaultOrder) {
  const PermissionCatalog& event = catalogue("core:event");
  // Identifier order puts every allow- entry before every deny- entry, and puts "allow-emit"
  // before "allow-emit-to" because it is a prefix of it.
  EXPECT_THAT(keys_of(event.permissions),
              ElementsAre("allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten", "deny-emit", "deny-emit-to",
                          "deny-listen", "deny-unlisten"));
  // The default set keeps its own order (listen, unlisten, emit, emit-to), so code must not assume
  // it follows the permission map's order.
  EXPECT_THAT(event.default_set->members, ElementsAre("allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"));
  // The framework's own version command sorts among the others by its bytes.
  EXPECT_THAT(catalogue("core:app").default_set->members,
              ElementsAre("allow-version", "allow-name", "allow-framework-version"));
  // The first seven keys are exactly the allow- half, because core:app has 7 commands and "allow-"
  // sorts before "deny-".
  const auto app = keys_of(catalogue("core:app").permissions);
  EXPECT_THAT(std::vector(app.begin(), app.begin() + 7),
              ElementsAre("allow-app-hide", "allow-app-show", "allow-default-window-icon", "allow-framework-version",
                          "allow-name", "allow-set-app-theme", "allow-version"));
}

// Expands the core default one level, as a resolver would. Each reference names a service default,
// and every command allowed by that default's members is collected as "service|command". The
// defaults hold 3+4+5+22+8+1+11+4+25 = 83 members, and each yields one command. So 83 both with
// duplicates and without means no command is reached twice.
TEST(Catalogues, CoreDefaultExpandsToEightyThreeCommands) {
  std::multiset<std::string> commands;
  for (const std::string& reference : catalogue("core").default_set->members) {
    // Uses rfind rather than find because the service key itself contains a colon:
    // "core:path:default" splits into "core:path" and "default".
    const std::size_t colon = reference.rfind(':');
    const PermissionCatalog& service = catalogue(reference.substr(0, colon));
    ASSERT_EQ(reference.substr(colon + 1), "default");
    for (const std::string& member : service.default_set->members) {
      for (const std::string& command : service.permissions.at(member).allowed_commands) {
        commands.insert(reference.substr(0, colon) + "|" + command);
      }
    }
  }
  EXPECT_EQ(commands.size(), 83u);
  EXPECT_EQ(std::set(commands.begin(), commands.end()).size(), 83u);
  // None of the window setters is in a default set.
  EXPECT_EQ(std::ranges::count_if(commands, [](const std::string& c) { return c.starts_with("core:window|set_"); }), 0);
}

// fs has 136 permissions and 151 sets. Its default set mixes two permissions with one set,
// "deny-default", so a member may name an entry in either map.
TEST(FsCatalogue, HoldsItsPermissionsAndSets) {
  const PermissionCatalog& fs = catalogue("fs");
  EXPECT_EQ(fs.permissions.size(), 136u);
  EXPECT_EQ(fs.sets.size(), 151u);
  ASSERT_TRUE(fs.default_set);
  EXPECT_THAT(fs.default_set->members,
              ElementsAre("create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"));
  const std::string& description = fs.default_set->description;
  // Each heading must stand on a line of its own. The description must also end with the
  // included-permissions heading followed by a newline.
  for (const char* heading : {"#### Granted Permissions", "#### Denied Permissions"}) {
    EXPECT_NE(description.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
  }
  EXPECT_TRUE(description.ends_with("\n#### Included permissions within this default permission set:\n"));
  // Every member of every set names an entry of the same catalogue.
  for (const auto& [id, set] : fs.sets) {
    EXPECT_EQ(set.identifier, id);
    for (const std::string& member : set.members) {
      EXPECT_TRUE(fs.permissions.contains(member) || fs.sets.contains(member)) << id << " -> " << member;
    }
  }
  // Every permission is stored under its own identifier, and none of them carries a denied scope.
  for (const auto& [id, p] : fs.permissions) {
    EXPECT_EQ(p.identifier, id);
    EXPECT_FALSE(p.denied_scope) << id;
  }
}

TEST(FsCatalogue, CommandExceptionsAndGroups) {
  // Some allow- entries grant more than the command in their name. allow-read-text-file-lines also
  // allows the "_next" command, yet its description names only the first command.
  EXPECT_THAT(permission("fs", "allow-read-text-file-lines").allowed_commands,
              ElementsAre("read_text_file_lines", "read_text_file_lines_next"));
  EXPECT_EQ(permission("fs", "allow-read-text-file-lines").description,
            "Enables the read_text_file_lines command without any pre-configured scope.");
  EXPECT_THAT(permission("fs", "allow-write-file").allowed_commands, ElementsAre("write_file", "open", "write"));
  // The deny- counterpart of allow-write-file denies write_file alone, not open or write.
  EXPECT_THAT(permission("fs", "deny-write-file").denied_commands, ElementsAre("write_file"));
  // This list includes the name of a scope permission, "scope-app-index", as a command, even
  // though the permission itself carries no scope.
  EXPECT_THAT(permission("fs", "create-app-specific-dirs").allowed_commands, ElementsAre("mkdir", "scope-app-index"));
  EXPECT_FALSE(permission("fs", "create-app-specific-dirs").allowed_scope);

  // Only allow-size and read-meta reach `size`.
  std::vector<std::string> allowing_size;
  // Scans the permissions in identifier order. Getting exactly "allow-size" then "read-meta" shows
  // that no other permission allows size.
  for (const auto& [id, p] : catalogue("fs").permissions) {
    if (std::ranges::find(p.allowed_commands, "size") != p.allowed_commands.end()) allowing_size.push_back(id);
  }
  EXPECT_THAT(allowing_size, ElementsAre("allow-size", "read-meta"));
  EXPECT_THAT(permission("fs", "read-meta").allowed_commands,
              ElementsAre("read_dir", "stat", "lstat", "fstat", "exists", "size"));

  std::vector<std::string> write_all = permission("fs", "write-all").allowed_commands;
  ASSERT_FALSE(write_all.empty());
  EXPECT_EQ(write_all.front(), "mkdir");
  // write-all is write-files with mkdir put in front. Comparing from the second element checks
  // both the contents and the order.
  EXPECT_EQ(std::vector(write_all.begin() + 1, write_all.end()), permission("fs", "write-files").allowed_commands);
  EXPECT_FALSE(permission("fs", "scope").allowed_scope);
  // The bare "scope" permission has neither commands nor scope entries.
  EXPECT_THAT(permission("fs", "scope").allowed_commands, IsEmpty());
}

TEST(FsCatalogue, DirectoryScopesAndSets) {
  struct Case {
    std::string id;
    std::vector<std::string> paths;
  };
  const Case scopes[] = {
      {"scope-audio", {"$AUDIO", "$AUDIO/*"}},
      {"scope-audio-index", {"$AUDIO"}},
      {"scope-appdata-recursive", {"$APPDATA", "$APPDATA/**"}},
      {"scope-app-index", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
      {"scope-app", {"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*",
                     "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}},
  };
  for (const Case& c : scopes) {
    SCOPED_TRACE(c.id);
    const CatalogPermission& p = permission("fs", c.id);
    EXPECT_EQ(paths(p.allowed_scope), c.paths);
    EXPECT_THAT(p.allowed_commands, IsEmpty());
  }
  EXPECT_EQ(paths(permission("fs", "scope-app-recursive").allowed_scope).size(), 10u);
  EXPECT_EQ(permission("fs", "scope-video-index").description,
            "This scope permits to list all files and folders in the `$VIDEO`folder.");
  EXPECT_EQ(permission("fs", "scope-app-index").description,
            "This scope permits to list all files and folders in the application directories.");
  // Not every directory name has a scope permission: "scope-app-data" does not exist.
  EXPECT_FALSE(catalogue("fs").permissions.contains("scope-app-data"));

  const auto& sets = catalogue("fs").sets;
  // A set pairs a command grouping with a directory scope, here read-all with
  // scope-appdata-recursive.
  EXPECT_THAT(sets.at("allow-appdata-read-recursive").members, ElementsAre("read-all", "scope-appdata-recursive"));
  EXPECT_THAT(sets.at("allow-app-meta").members, ElementsAre("read-meta", "scope-app-index"));
  EXPECT_EQ(sets.at("allow-download-write").description,
            "This allows non-recursive write access to the `$DOWNLOAD` folder.");
  EXPECT_EQ(sets.at("allow-app-write-recursive").description,
            "This allows full recursive write access to the complete application folders, files and subdirectories.");
}

// These two denials hold no commands and no allowed scope. What they cover is stated only in their
// description text.
TEST(FsCatalogue, DenialsCarryNothing) {
  for (const char* id : {"deny-webview-data-linux", "deny-webview-data-windows"}) {
    SCOPED_TRACE(id);
    const CatalogPermission& p = permission("fs", id);
    EXPECT_THAT(p.allowed_commands, IsEmpty());
    EXPECT_THAT(p.denied_commands, IsEmpty());
    EXPECT_FALSE(p.allowed_scope);
  }
  // The description is accessed through ->, so for permissions it is an optional-like holder, and
  // this line dereferences it without checking.
  EXPECT_NE(permission("fs", "deny-webview-data-windows").description->find("`$APPLOCALDATA/EBWebView` folder on windows"),
            std::string::npos);
  EXPECT_THAT(catalogue("fs").sets.at("deny-default").members,
              ElementsAre("deny-webview-data-linux", "deny-webview-data-windows"));
}

TEST(FsCatalogue, ScopeSchemaListsTheVariables) {
  // value() throws if fs has no scope schema. The schema's second alternative is an object that
  // must have a "path" member.
  const auto& schema = catalogue("fs").scope_schema.value();
  EXPECT_EQ(schema.at("$schema"), "http://json-schema.org/draft-07/schema#");
  EXPECT_EQ(schema.at("title"), "FsScopeEntry");
  ASSERT_EQ(schema.at("anyOf").size(), 2u);
  EXPECT_EQ(schema.at("anyOf")[0].at("type"), "string");
  EXPECT_EQ(schema.at("anyOf")[1].at("required"), framework::ScopeEntry::array({"path"}));
  const std::string text = schema.at("anyOf")[1].at("properties").at("path").at("description");
  EXPECT_TRUE(text.ends_with("`$APPCONFIG`, `$APPDATA`, `$APPLOCALDATA`, `$APPCACHE`, `$APPLOG`.")) << text;
  // The path description names 25 variables, each introduced by '$', and ends with the five
  // application directories.
  EXPECT_EQ(std::ranges::count(text, '$'), 25);
}

// The embedded schemas are the catalogue files' own, member order included.
TEST(ScopeSchemas, EqualTheirSourceInOrder) {
  // ordered_json keeps object members in file order, so comparing the two dump() strings checks
  // both the contents and the member order. The file path is built from RAVOLEN_SOURCE_DIR, and
  // parse throws if the file cannot be read.
  for (const char* key : {"fs", "opener"}) {
    SCOPED_TRACE(key);
    std::ifstream source(std::string(RAVOLEN_SOURCE_DIR) + "/framework/catalogues/" + key + ".json");
    const auto written = nlohmann::ordered_json::parse(source).at("scope_schema");
    EXPECT_EQ(catalogue(key).scope_schema.value().dump(), written.dump());
  }
}

TEST(OpenerCatalogue, SevenPermissionsNoSets) {
  const PermissionCatalog& opener = catalogue("opener");
  // Three commands give three allow/deny pairs. allow-default-urls is the seventh entry, and sorts
  // first among them.
  EXPECT_THAT(keys_of(opener.permissions),
              ElementsAre("allow-default-urls", "allow-open-path", "allow-open-url", "allow-reveal-item-in-dir",
                          "deny-open-path", "deny-open-url", "deny-reveal-item-in-dir"));
  EXPECT_THAT(opener.sets, IsEmpty());
  EXPECT_THAT(opener.default_set->members,
              ElementsAre("allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"));
  std::vector<std::string> urls;
  for (const auto& entry : permission("opener", "allow-default-urls").allowed_scope.value()) {
    // Each scope entry holds a "url" member that converts to std::string. The four values keep
    // their stored order.
    urls.push_back(entry.at("url"));
  }
  EXPECT_THAT(urls, ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
  const auto& schema = opener.scope_schema.value();
  EXPECT_EQ(schema.at("title"), "OpenerScopeEntry");
  // The Application definition offers three alternatives.
  EXPECT_EQ(schema.at("definitions").at("Application").at("anyOf").size(), 3u);
}

}  // namespace
