// The grant lookup: which grants of a name apply to a caller, against the real profile and small tables.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access_profile.hpp"

namespace {

using framework::CallerOrigin;
using framework::CommandGrant;
using framework::GlobPattern;

// The two caller origins used in both grant tests: the embedded application page and a remote
// page.
const CallerOrigin embedded{.embedded = true, .url = "app://localhost/index.html"};
const CallerOrigin remote{.embedded = false, .url = "https://example.com/index.html"};

// Every grant in the profile is identical: any window ("*"), embedded origin only. So a match
// returns copies of the command's first grant, and remote callers get nothing. Commands with the
// wrong case, a missing or extra '|' segment, or no grant in the profile produce no result.
TEST(FindGrants, AgainstTheApplicationProfile) {
  const framework::AccessAuthority authority = ravolen::make_access_authority();
  struct Case {
    std::string command;
    std::string window;
    CallerOrigin origin;
    std::size_t grants;  // 0: nothing found
  };
  const Case cases[] = {
      {"plugin:fs|exists", "main", embedded, 3},
      {"plugin:fs|mkdir", "main", embedded, 3},
      {"plugin:fs|open", "main", embedded, 2},
      {"plugin:path|join", "main", embedded, 1},
      {"plugin:path|resolve_directory", "main", embedded, 1},
      {"plugin:opener|open_url", "main", embedded, 1},
      {"plugin:fs|scope-app-index", "main", embedded, 1},
      {"plugin:fs|exists", "settings", embedded, 3},  // any window label matches "*"
      {"plugin:fs|exists", "", embedded, 3},
      {"plugin:fs|exists", "main", remote, 0},
      {"plugin:path|join", "main", remote, 0},
      {"plugin:FS|exists", "main", embedded, 0},  // names compare byte by byte
      {"plugin:fs|Exists", "main", embedded, 0},
      {"plugin:fs|size", "main", embedded, 0},
      {"plugin:opener|open_path", "main", embedded, 0},
      {"plugin:window|set_title", "main", embedded, 0},
      {"plugin:fs", "main", embedded, 0},
      {"plugin:fs|exists|x", "main", embedded, 0},
      {"send_and_receive_udp", "main", embedded, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " in " + c.window + (c.origin.embedded ? " (embedded)" : " (remote)"));
    // The third argument is the web-view label. An empty optional means no grant applies.
    auto grants = authority.find_grants(c.command, c.window, "main", c.origin);
    if (c.grants == 0) {
      EXPECT_FALSE(grants);
      continue;
    }
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->size(), c.grants);
    // Relies on CommandGrant equality: each returned grant must equal the first one stored for the
    // command.
    for (const CommandGrant& grant : *grants) EXPECT_EQ(grant, authority.allowed().at(c.command).front());
  }
}

// value() throws on a pattern that fails to compile, so callers must pass valid pattern text.
GlobPattern glob(std::string_view text) { return GlobPattern::compile(text).value(); }

// A non-embedded grant only accepts remote URLs that match the example-site pattern. scope_id tags
// each grant so the test can tell which ones came back; an absent id reads as 0 below.
CommandGrant grant(std::vector<GlobPattern> windows, std::vector<GlobPattern> webviews, bool embedded,
                   std::optional<std::uint64_t> scope_id = std::nullopt) {
  CommandGrant g;
  g.scope_id = scope_id;
  g.window_patterns = std::move(windows);
  g.webview_patterns = std::move(webviews);
  g.origin.embedded = embedded;
  if (!embedded) g.origin.remote_url = glob("https://example.com/*");
  return g;
}

// A small table that exercises what the application's profile does not: remote grants, web-view
// patterns, several different grants of one name, and denials.
TEST(FindGrants, MatchesOriginThenWebviewOrWindow) {
  // Command a has three grants: window "main" (id 1), web-view "side-*" (id 2), and remote from
  // any window (id 3). Command b has one untagged embedded grant, and a denial for window
  // "locked".
  framework::GrantTable allowed;
  allowed["plugin:x|a"] = {grant({glob("main")}, {}, true, 1), grant({}, {glob("side-*")}, true, 2),
                           grant({glob("*")}, {}, false, 3)};
  allowed["plugin:x|b"] = {grant({glob("*")}, {}, true)};
  framework::GrantTable denied;
  denied["plugin:x|b"] = {grant({glob("locked")}, {}, true)};
  const auto authority = framework::build_access_authority({}, std::move(allowed), std::move(denied), {}, {});

  struct Case {
    std::string command, window, webview;
    CallerOrigin origin;
    std::vector<std::uint64_t> scope_ids;  // empty: nothing found
  };
  const CallerOrigin other_remote{.embedded = false, .url = "https://example.org/"};
  // Worked case: window "main" with web-view "side-panel" matches grant 1 by window and grant 2 by
  // web-view, giving {1, 2}. Grant 3 fails on origin. A remote caller from another site matches
  // none of the grants.
  const Case cases[] = {
      {"plugin:x|a", "main", "main", embedded, {1}},
      {"plugin:x|a", "main", "side-panel", embedded, {1, 2}},  // copies in stored order
      {"plugin:x|a", "other", "side-panel", embedded, {2}},
      {"plugin:x|a", "other", "other", embedded, {}},
      {"plugin:x|a", "main", "main", remote, {3}},
      {"plugin:x|a", "main", "main", other_remote, {}},
      {"plugin:x|b", "main", "main", embedded, {0}},
      {"plugin:x|b", "locked", "main", embedded, {}},  // a denial that applies outweighs the grant
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.window + "/" + c.webview + " " + c.origin.url);
    auto grants = authority.find_grants(c.command, c.window, c.webview, c.origin);
    if (c.scope_ids.empty()) {
      EXPECT_FALSE(grants);
      continue;
    }
    ASSERT_TRUE(grants);
    std::vector<std::uint64_t> ids;
    // value_or(0) makes the untagged grant of command b show up as 0.
    for (const CommandGrant& g : *grants) ids.push_back(g.scope_id.value_or(0));
    EXPECT_EQ(ids, c.scope_ids);
  }
}

// GLib reads a pattern as a C string of valid UTF-8; anything else must fail to compile, not match wrongly.
TEST(GlobPatterns, RefuseTextThatGlibWouldMisread) {
  using namespace std::string_view_literals;
  // The three texts are an embedded NUL, a byte that cannot start a UTF-8 sequence, and a two-byte
  // sequence cut short. The sv suffix keeps the NUL inside the view.
  for (const std::string_view text : {"ma\0in"sv, "\xff*"sv, "main\xc3"sv}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    auto compiled = GlobPattern::compile(text);
    ASSERT_FALSE(compiled.has_value());
    EXPECT_TRUE(compiled.error().starts_with("invalid glob pattern: ")) << compiled.error();
  }
  // Text that is not UTF-8 matches nothing, whatever the kind of pattern.
  for (const char* pattern : {"*", "*?", "?*", "a*b?", "ab*"}) {
    SCOPED_TRACE(pattern);
    // "ab\0"sv has three bytes, including the NUL, so the check really sees a NUL and not a
    // shorter string.
    EXPECT_FALSE(glob(pattern).matches("ab\xc3"sv));
    EXPECT_FALSE(glob(pattern).matches("ab\0"sv));
  }
  EXPECT_TRUE(glob("m?i*").matches("main"));
  // A multi-byte character in the pattern matches the same bytes literally.
  EXPECT_TRUE(glob("fen\xc3\xaatre").matches("fen\xc3\xaatre"));
}

TEST(FindGrants, AppCatalogueIsFoundUnderItsReservedKey) {
  framework::CatalogMap catalogues;
  // A catalogue stored under the reserved key is what has_app_catalogue reports, even when that
  // catalogue is empty. A default-constructed authority has none.
  catalogues[std::string(framework::app_catalogue_key)] = {};
  EXPECT_TRUE(framework::build_access_authority(std::move(catalogues), {}, {}, {}, {}).has_app_catalogue());
  EXPECT_FALSE(framework::AccessAuthority().has_app_catalogue());
}

}  // namespace
