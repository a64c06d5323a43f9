// The service builder's reserved names and the built-in services' order and answers.
#include <gtest/gtest.h>

#include "framework/service_builder.hpp"
#include "framework/services.hpp"
#include "service_call.hpp"

namespace {

using services_test::call_service;
using services_test::json_payload;

// The table pins the exact match: each built-in name and any name starting with "__" is refused,
// while near names such as "Path", "paths" or "_one" are taken.
TEST(ServiceBuilder, RefusesOnlyTheFrameworksReservedNames) {
  struct Case {
    const char* name;
    bool reserved;
  };
  const Case cases[] = {
      {"path", true},     {"event", true},  {"window", true},  {"webview", true}, {"app", true},
      {"resources", true}, {"image", true}, {"menu", true},    {"channel", true}, {"__internal", true},
      {"__", true},       {"opener", false}, {"fs", false},    {"Path", false},   {"paths", false},
      {"_one", false},    {"tray", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = framework::ServiceBuilder(c.name).build();
    // build() fails exactly for a reserved name, and its error text quotes the refused name.
    EXPECT_EQ(!built.has_value(), c.reserved);
    if (!built) {
      EXPECT_EQ(built.error().text, "the service name \"" + std::string(c.name) + "\" is reserved by the framework");
    }
  }
}

// The reserved names follow the built-in list, whatever it holds.
TEST(ServiceBuilder, RefusesTheNameOfEveryBuiltinService) {
  // Both the predicate and the builder are asked, so the two cannot drift apart for any name in
  // the built-in list.
  for (const auto& service : framework::builtin_services()) {
    SCOPED_TRACE(service->name());
    EXPECT_TRUE(framework::is_reserved_service_name(service->name()));
    EXPECT_FALSE(framework::ServiceBuilder(service->name()).build());
  }
}

TEST(ServiceBuilder, BuiltServiceCarriesItsScriptSetupAndHandler) {
  std::vector<std::string> seen;
  framework::ServiceEnvironment given;
  framework::ServiceBuilder builder("opener");
  builder.page_script("window.x = 1;")
      .setup([&given](const framework::ServiceEnvironment& environment) { given = environment; })
      .handler([&seen](const framework::ServiceCall& call) -> framework::Result<framework::Answer> {
        seen.push_back(call.command);
        // The handler also runs for a command it does not know, as the recorded "other" shows;
        // call_service marks such a call unhandled only because this error's text equals "Command
        // <name> not found".
        if (call.command != "known") return framework::command_not_found(call.command);
        return framework::Answer::json_success("7");
      });
  auto built = std::move(builder).build();
  ASSERT_TRUE(built);
  framework::Service& service = **built;
  EXPECT_EQ(service.name(), "opener");
  EXPECT_EQ(service.page_script(), "window.x = 1;");
  // The environment keeps the scope's address, not a copy, which is why the check below compares
  // pointers.
  const framework::ServiceScope scope;
  service.setup({"org.example", "Example", "1.2.3", &scope});
  EXPECT_EQ(given.identifier, "org.example");
  EXPECT_EQ(given.product_name, "Example");
  EXPECT_EQ(given.version, "1.2.3");
  EXPECT_EQ(given.scope, &scope);
  auto known = call_service(service, "known", json_payload({}));
  EXPECT_TRUE(known.handled);
  EXPECT_EQ(known.body(), "7");
  auto other = call_service(service, "other", json_payload({}));
  EXPECT_FALSE(other.handled);
  EXPECT_EQ(other.error(), "Command other not found");
  EXPECT_EQ(seen, (std::vector<std::string>{"known", "other"}));

  // A service built with neither handler nor script refuses every command, with the same text that
  // a refusing handler gives.
  auto bare = framework::ServiceBuilder("bare").build();
  ASSERT_TRUE(bare);
  EXPECT_FALSE((*bare)->may_handle("anything"));
  EXPECT_EQ(call_service(**bare, "anything", json_payload({})).error(), "Command anything not found");
}

// This order is the one builtin_services() returns, so a service added to that list must be added
// here in its place.
TEST(BuiltinServices, ComeInTheFrameworksOrder) {
  std::vector<std::string> names;
  for (const auto& service : framework::builtin_services()) names.push_back(service->name());
  EXPECT_EQ(names, (std::vector<std::string>{"path", "event", "window", "webview", "app", "resources", "image",
                                             "menu", "channel"}));
}

// The "app" service answers from the environment that set_up gives it ("Ravolen", "0.1.0"), each
// as a JSON string.
TEST(BuiltinServices, OnlyPathAndAppNameAndVersionAreHandled) {
  auto app = services_test::builtin_service("app");
  ASSERT_TRUE(app);
  EXPECT_EQ(call_service(*app, "name", json_payload({})).body(), "\"Ravolen\"");
  EXPECT_EQ(call_service(*app, "version", json_payload({})).body(), "\"0.1.0\"");
  auto other = call_service(*app, "app_hide", json_payload({}));
  EXPECT_FALSE(other.handled);
  EXPECT_EQ(other.error(), "Command app_hide not found");

  for (const auto& service : framework::builtin_services()) {
    // The "path" service is skipped because it does handle commands, and "app" was checked above.
    if (service->name() == "path" || service->name() == "app") continue;
    SCOPED_TRACE(service->name());
    for (const char* command : {"listen", "set_title", "new", "close"}) {
      auto outcome = call_service(*service, command, json_payload({}));
      EXPECT_FALSE(outcome.handled);
      EXPECT_EQ(outcome.error(), "Command " + std::string(command) + " not found");
    }
  }
}

// Error texts reach the page as JSON whatever bytes they hold; ill-formed UTF-8 (a page-given path, say)
// is replaced the same way in an error's text and in a success's strings.
TEST(Answers, IllFormedUtf8IsReplacedAlikeInErrorsAndValues) {
  // Each pair is the bytes given and the text expected once ill-formed parts are replaced; the
  // last pair is well formed and must come through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"\xc3\x28", "\xef\xbf\xbd("},
      {"\xe2\x82", "\xef\xbf\xbd"},
      {"\xff", "\xef\xbf\xbd"},
      {"a\xf0\x80\x80z", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\\\n", "\"\\\n"},
  };
  for (const auto& [given, text] : cases) {
    // The trace is printed through json_text, so even raw bytes that are not valid text show up
    // readably in a failure.
    SCOPED_TRACE(framework::json_text(given));
    // The expected body comes from the library's own dump, so the quoting and the escaping of the
    // quote, backslash and newline are the library's, and both routes must match it byte for byte.
    const std::string expected = nlohmann::json(text).dump();
    EXPECT_EQ(framework::Answer::error_text(given).body, expected);
    EXPECT_EQ(framework::json_text(given), expected);
  }
}

}  // namespace
