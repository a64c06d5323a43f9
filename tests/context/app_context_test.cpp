// The application context as built into the executable: every value the application relies on.
#include "app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "access_profile.hpp"
#include "framework/fatal.hpp"
#include "framework/origins.hpp"

namespace {

using framework::AppContext;

// Built on first use and shared by the tests that only read it; tests that compare two builds call
// create_app_context themselves.
const AppContext& context() {
  static const AppContext built = ravolen::create_app_context();
  return built;
}

// Splits at every occurrence and keeps empty pieces: split("a; b", "; ") gives {a, b}, split("a;",
// ";") gives {a, ""}, and text without the separator comes back as one part.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + separator.size();
  }
}

TEST(AppContext, Identity) {
  const auto& identity = context().config.identity;
  EXPECT_EQ(identity.product_name, "Ravolen");
  EXPECT_EQ(identity.version, "0.1.0");
  EXPECT_EQ(identity.identifier, "Ravolen");

  // The product record is checked apart from the configured identity; its version is parsed, with
  // empty pre-release and build parts.
  const auto& product = context().identity;
  EXPECT_EQ(product.name, "Ravolen");
  EXPECT_EQ(product.version, (framework::SemVer{0, 1, 0, {}, {}}));
  EXPECT_EQ(product.authors, "Ravolen Ltd.");
  EXPECT_EQ(product.description, "Ravolen App");
  EXPECT_EQ(product.package_name, "Ravolen");
}

TEST(AppContext, VersionRanksBetweenItsPreReleaseAndTheNextPatch) {
  const auto& version = context().identity.version;
  EXPECT_EQ(framework::compare_precedence(version, *framework::SemVer::parse("0.1.1")), std::strong_ordering::less);
  EXPECT_EQ(framework::compare_precedence(version, *framework::SemVer::parse("0.1.0-alpha")),
            std::strong_ordering::greater);
}

TEST(AppContext, TheOneWindow) {
  const auto& windows = context().config.app.windows;
  ASSERT_EQ(windows.size(), 1u);
  const auto& window = windows.front();

  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Ravolen");
  EXPECT_EQ(window.width, 1390.0);
  EXPECT_EQ(window.height, 1020.0);

  // What the window is when it opens, whoever owns the defaults.
  struct Flag {
    const char* name;
    bool actual;
    bool expected;
  };
  // Each row pairs a trace name with the built value and the expected one; position and size
  // limits are checked only for being absent.
  const Flag flags[] = {
      {"create", window.create, true},
      {"center", window.center, false},
      {"has position", window.x.has_value() || window.y.has_value(), false},
      {"has minimum size", window.min_width.has_value() || window.min_height.has_value(), false},
      {"has maximum size", window.max_width.has_value() || window.max_height.has_value(), false},
      {"resizable", window.resizable, true},
      {"decorations", window.decorations, true},
      {"visible", window.visible, true},
      {"focus", window.focus, true},
      {"drag and drop", window.drag_drop_enabled, true},
      {"shadow", window.shadow, true},
      {"https scheme", window.use_https_scheme, false},
  };
  for (const auto& flag : flags) {
    SCOPED_TRACE(flag.name);
    EXPECT_EQ(flag.actual, flag.expected);
  }

  // Every other setting is the framework's default.
  framework::WindowSettings rest = window;
  framework::WindowSettings defaults;
  rest.label = defaults.label;
  rest.url = defaults.url;
  rest.title = defaults.title;
  rest.width = defaults.width;
  rest.height = defaults.height;
  EXPECT_EQ(rest, defaults);
}

// A source expression of the policy grammar: keyword, scheme, or host with optional scheme, port and path.
bool is_scheme(std::string_view text) {
  // A scheme starts with a letter and continues with letters, digits, '+', '-' or '.'; '1ipc' and
  // 'ip_c' fail.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  return std::ranges::all_of(text, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool is_source_expression(std::string_view source) {
  static const std::string_view keywords[] = {"'self'",        "'none'",           "'unsafe-inline'",
                                              "'unsafe-eval'", "'strict-dynamic'", "'unsafe-hashes'"};
  // Quoted keywords must match exactly, so a missing quote or an unknown word such as 'unsafe'
  // falls through and then fails the host check on its quote characters.
  if (std::ranges::find(keywords, source) != std::end(keywords)) return true;
  // A trailing ':' marks a bare scheme such as data:.
  if (source.ends_with(':')) return is_scheme(source.substr(0, source.size() - 1));

  if (auto separator = source.find("://"); separator != std::string_view::npos) {
    if (!is_scheme(source.substr(0, separator))) return false;
    source.remove_prefix(separator + 3);
  }
  // The host runs up to the first ':' or '/'; '*' alone passes, '*.' may lead, and each
  // dot-separated label must be non-empty letters, digits or '-', so 'local host' and 'localhost;'
  // fail.
  std::string_view host = source.substr(0, source.find_first_of(":/"));
  std::string_view rest = source.substr(host.size());
  if (host != "*") {
    if (host.starts_with("*.")) host.remove_prefix(2);
    for (auto label : split(std::string(host), ".")) {
      if (label.empty() || !std::ranges::all_of(label, [](unsigned char c) { return std::isalnum(c) || c == '-'; })) {
        return false;
      }
    }
  }
  if (rest.starts_with(':')) {
    std::string_view port = rest.substr(1, rest.find('/') - 1);
    if (port.empty() || (port != "*" && !std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); }))) {
      return false;
    }
    rest.remove_prefix(1 + port.size());
  }
  // Whatever is left must be a path.
  return rest.empty() || rest.starts_with('/');
}

TEST(AppContext, SourceExpressionCheckRefusesMalformedSources) {
  const char* bad[] = {"'self",         "'unsafe'",  "1ipc:",           "ip_c:", "http://", "http://local host",
                       "http://h:port", "http://h:", "ipc://localhost;"};
  for (const char* source : bad) EXPECT_FALSE(is_source_expression(source)) << source;
}

TEST(AppContext, ContentSecurityPolicy) {
  const auto& csp = context().config.app.security.csp;
  ASSERT_FALSE(csp.empty());
  EXPECT_NE(csp.back(), ';');

  // Splits on "; " exactly, so the policy must have one space after each ';', and with no trailing
  // ';' there is no empty last piece.
  const auto directives = split(csp, "; ");
  ASSERT_EQ(directives.size(), 2u) << csp;
  const std::vector<std::vector<std::string>> expected = {
      {"default-src", "'self'", "ipc:", std::string(framework::ipc_origin)},
      {"img-src", "'self'", "data:", "asset:", std::string(framework::asset_origin)},
  };
  for (std::size_t i = 0; i < directives.size(); ++i) {
    SCOPED_TRACE(directives[i]);
    const auto words = split(directives[i], " ");
    EXPECT_EQ(words, expected[i]);
    // Word 0 is the directive name; only the sources are checked against the grammar.
    for (std::size_t w = 1; w < words.size(); ++w) {
      EXPECT_TRUE(is_source_expression(words[w])) << words[w];
    }
  }
}

TEST(AppContext, SecuritySettings) {
  const auto& security = context().config.app.security;
  EXPECT_FALSE(security.dev_csp.has_value()) << "a development build serves the same policy";
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(security.asset_protocol.enable);
  EXPECT_TRUE(security.asset_protocol.scope.empty());
  EXPECT_EQ(security.access_profiles, std::vector<std::string>{"default"});
  EXPECT_FALSE(security.isolation);

  const auto& app = context().config.app;
  EXPECT_FALSE(app.with_global_api);
  EXPECT_FALSE(app.mac_os_private_api);
  EXPECT_FALSE(app.enable_gtk_app_id);
}

TEST(AppContext, BuildAndBundleSettingsAndServices) {
  const auto& build = context().config.build;
  EXPECT_EQ(build.dev_url.scheme, "http");
  EXPECT_EQ(build.dev_url.host, "localhost");
  EXPECT_EQ(build.dev_url.port, 1420);
  EXPECT_EQ(build.dev_url.path, "/");
  EXPECT_EQ(build.frontend_dist, std::filesystem::path("../dist"));
  EXPECT_TRUE(build.frontend_dist.is_relative());

  const auto& bundle = context().config.bundle;
  EXPECT_EQ(bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(bundle.webview_install_mode, framework::WebviewInstallMode::download_bootstrapper);

  EXPECT_TRUE(context().config.services.empty());
  EXPECT_NE(context().assets, nullptr);
}

TEST(AppContext, TwoBuildsAreEqualAndShareOnlyConstantData) {
  const AppContext first = ravolen::create_app_context();
  const AppContext second = ravolen::create_app_context();

  EXPECT_EQ(first.config, second.config);
  EXPECT_EQ(first.identity, second.identity);
  EXPECT_EQ(first.access.catalogues(), second.access.catalogues());
  EXPECT_EQ(first.access.command_scopes(), second.access.command_scopes());
  EXPECT_EQ(first.access.service_scopes(), second.access.service_scopes());
  ASSERT_NE(first.assets, nullptr);
  ASSERT_NE(second.assets, nullptr);
  // Each build owns its own container object, yet the stored bytes they list sit at the same
  // address.
  EXPECT_NE(first.assets.get(), second.assets.get());
  const auto first_assets = first.assets->list_assets();
  const auto second_assets = second.assets->list_assets();
  ASSERT_EQ(first_assets.size(), second_assets.size());
  for (std::size_t i = 0; i < first_assets.size(); ++i) {
    EXPECT_EQ(first_assets[i].first, second_assets[i].first);
    EXPECT_EQ(first_assets[i].second.data(), second_assets[i].second.data()) << "stored bytes are constant data";
    EXPECT_EQ(first_assets[i].second.size(), second_assets[i].second.size());
  }

  // Constant data is referenced by both.
  EXPECT_EQ(first.default_window_icon.rgba.data(), second.default_window_icon.rgba.data());
  // These identity texts point at the same characters in both builds, unlike name, which the block
  // below shows has storage of its own.
  EXPECT_EQ(first.identity.authors.data(), second.identity.authors.data());
  EXPECT_EQ(first.identity.description.data(), second.identity.description.data());
  EXPECT_EQ(first.identity.package_name.data(), second.identity.package_name.data());

  // Texts have storage of their own in each record.
  EXPECT_NE(first.config.app.security.csp.data(), second.config.app.security.csp.data());
  EXPECT_NE(first.config.identity.product_name.data(), second.config.identity.product_name.data());
  EXPECT_NE(first.identity.name.data(), second.identity.name.data());
  EXPECT_NE(first.config.app.windows.front().title.data(), second.config.app.windows.front().title.data());
  EXPECT_NE(first.config.bundle.icons.front().data(), second.config.bundle.icons.front().data());
}

// A failed parse during construction panics and names the creation site, not the parser.
TEST(AppContext, ParseFailuresPanicAtTheCreationSite) {
  struct Case {
    const char* name;
    void (*parse)(std::source_location);
    const char* message;
  };
  const Case cases[] = {
      {"development server address",
       [](std::source_location where) { ravolen::parse_dev_url("//localhost:1420/", where); },
       "invalid development server address"},
      {"product version", [](std::source_location where) { ravolen::parse_product_version("0.1", where); },
       "invalid product version"},
      // The report names the profile entry and file that hold the pattern.
      {"grant pattern",
       [](std::source_location where) {
         using namespace std::string_view_literals;
         // The designated fields say where the pattern came from; the expected message shows them
         // as member[index], profile name and file.
         const ravolen::PatternSource source{
             .file = "config/access/default.json", .profile = "default", .member = "windows", .index = 1};
         // The sv literal keeps the embedded '\0' in the length; a plain character pointer would
         // end the pattern at ma.
         ravolen::compile_grant_pattern("ma\0in"sv, source, where);
       },
       "windows[1] of the access profile \"default\" (config/access/default.json): invalid glob pattern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The site is captured here and passed in, so the report must contain this test's file name
    // and line as 'file:line:', not the parser's.
    const auto site = std::source_location::current();
    // Capturing starts before the call and is read after it, so whatever is written on the way to
    // the throw is collected.
    testing::internal::CaptureStderr();
    EXPECT_THROW(c.parse(site), framework::FatalError);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(std::string(site.file_name()) + ":" + std::to_string(site.line()) + ":"), std::string::npos)
        << report;
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
  }
}

}  // namespace
