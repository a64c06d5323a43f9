// The access profile resolved into grant tables and per-service scopes.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "access_profile.hpp"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Every granted name, per service; a name with a number after ':' has that many grants, others one.
const std::map<std::string, std::string> expected_grants = {
    {"app", "name framework_version version"},
    {"event", "emit emit_to listen:2 unlisten:2"},
    {"fs",
     "copy_file create exists:3 fstat ftruncate lstat mkdir:3 open:2 read:2 read_dir:2 read_file:2 "
     "read_text_file:2 read_text_file_lines:2 read_text_file_lines_next:2 remove:2 rename:2 scope-app-index "
     "scope-app-recursive seek stat truncate unwatch watch write:2 write_file write_text_file:2"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
     "set_checked set_enabled set_icon set_text text"},
    {"opener", "open_url reveal_item_in_dir"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
     "set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "available_monitors current_monitor cursor_position get_all_windows inner_position inner_size "
     "internal_toggle_maximize is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable "
     "is_maximized is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position outer_size "
     "primary_monitor scale_factor theme title"},
};

// Splits each word at ':' and reads the count after it, or uses 1 when there is no colon.
// substr(0, npos) keeps the whole word in that case. For example, "exists:3" under fs becomes
// "plugin:fs|exists" with count 3. stoul throws on a suffix that is not a number.
std::map<std::string, std::size_t> expected_counts() {
  std::map<std::string, std::size_t> out;
  for (const auto& [service, names] : expected_grants) {
    std::istringstream words(names);
    for (std::string word; words >> word;) {
      const std::size_t colon = word.find(':');
      const std::size_t count = colon == std::string::npos ? 1 : std::stoul(word.substr(colon + 1));
      out["plugin:" + service + "|" + word.substr(0, colon)] = count;
    }
  }
  return out;
}

// Builds the authority once per suite, before any test, and frees it after the last one. The
// pointer is null outside that span.
class ResolvedProfile : public testing::Test {
 protected:
  static void SetUpTestSuite() { authority_ = new framework::AccessAuthority(ravolen::make_access_authority()); }
  static void TearDownTestSuite() { delete authority_; }
  static const framework::AccessAuthority& authority() { return *authority_; }

 private:
  static inline framework::AccessAuthority* authority_ = nullptr;
};

TEST_F(ResolvedProfile, AllowedTableHoldsEveryNameWithItsCount) {
  std::map<std::string, std::size_t> actual;
  std::size_t grants = 0;
  for (const auto& [name, list] : authority().allowed()) {
    actual[name] = list.size();
    grants += list.size();
  }
  EXPECT_EQ(actual, expected_counts());
  // 111 names. The listed counts above one add 17 extra grants (2 in event, 15 in fs), so 111 + 17
  // = 128 grants in total.
  EXPECT_EQ(actual.size(), 111u);
  EXPECT_EQ(grants, 128u);
}

TEST_F(ResolvedProfile, EveryGrantServesTheEmbeddedPageInAnyWindow) {
  for (const auto& [name, list] : authority().allowed()) {
    for (const framework::CommandGrant& grant : list) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(grant.scope_id);
      ASSERT_EQ(grant.window_patterns.size(), 1u);
      // The window pattern is compared through its source text.
      EXPECT_EQ(grant.window_patterns[0].text(), "*");
      EXPECT_THAT(grant.webview_patterns, IsEmpty());
      EXPECT_TRUE(grant.origin.embedded);
      EXPECT_FALSE(grant.origin.remote_url);
    }
  }
}

TEST_F(ResolvedProfile, NothingDeniedAndNoCommandScopes) {
  // deny-default and the web-view data denials carry neither commands nor scope entries.
  EXPECT_THAT(authority().denied(), IsEmpty());
  // No command-level scopes are recorded either.
  EXPECT_THAT(authority().command_scopes(), IsEmpty());
}

TEST_F(ResolvedProfile, ServiceScopesComeFromScopeOnlyPermissions) {
  const auto& scopes = authority().service_scopes();
  ASSERT_EQ(scopes.size(), 2u);
  auto entries = [](std::string_view member, std::initializer_list<const char*> values) {
    std::vector<framework::ScopeEntry> out;
    for (const char* value : values) out.push_back({{member, value}});
    return out;
  };
  const framework::ServiceScope* fs = authority().service_scope("fs");
  ASSERT_NE(fs, nullptr);
  // The same two entries appear twice, so entries from different contributing permissions are
  // concatenated without removing duplicates.
  EXPECT_EQ(fs->allow, entries("path", {"$APPDATA", "$APPDATA/**", "$APPDATA", "$APPDATA/**"}));
  EXPECT_THAT(fs->deny, IsEmpty());
  const framework::ServiceScope* opener = authority().service_scope("opener");
  ASSERT_NE(opener, nullptr);
  EXPECT_EQ(opener->allow, entries("url", {"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_THAT(opener->deny, IsEmpty());
  // Service scopes iterate in key order. A service without one, such as path, gives a null pointer
  // rather than an empty scope.
  EXPECT_EQ(scopes.begin()->first, "fs");
  EXPECT_EQ(authority().service_scope("path"), nullptr);
}

TEST_F(ResolvedProfile, BuildingTwiceGivesEqualRecords) {
  // A second build compares equal to the shared one, so building the authority gives the same
  // record each time.
  EXPECT_EQ(ravolen::make_access_authority(), authority());
}

}  // namespace
