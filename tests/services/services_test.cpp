// The service builder's reserved names and the built-in services' order and answers.
#include <gtest/gtest.h>

#include "framework/services.hpp"
#include "services/internal.hpp"
#include "service_call.hpp"

namespace {

using services_test::call_service;
using services_test::json_payload;

// The reserved names are the nine built-in services plus names starting with two underscores.
// Names differing only in case ("Path"), in form ("paths") or with a single leading underscore are
// accepted.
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
    EXPECT_EQ(!built.has_value(), c.reserved);
    if (!built) {
      // A refusal must name the refused service in its error text.
      EXPECT_NE(built.error().find(c.name), std::string::npos) << built.error();
    }
  }
}

TEST(ServiceBuilder, BuiltServiceCarriesItsScriptAndHandler) {
  std::vector<std::string> seen;
  framework::ServiceBuilder builder("opener");
  // The handler answers "7" to every command but returns true only for "known"; that return value
  // becomes the call's handled flag.
  builder.page_script("window.x = 1;").handler([&seen](framework::ServiceCall& call) {
    seen.push_back(call.command);
    call.responder->respond(framework::Answer::json_success("7"));
    return call.command == "known";
  });
  auto built = std::move(builder).build();
  ASSERT_TRUE(built);
  framework::Service& service = **built;
  EXPECT_EQ(service.name(), "opener");
  EXPECT_EQ(service.page_script(), "window.x = 1;");
  auto known = call_service(service, "known", json_payload({}));
  EXPECT_TRUE(known.handled);
  EXPECT_EQ(known.body(), "7");
  // "other" was answered yet is not handled, so handled follows the handler's return value, not
  // whether it responded.
  EXPECT_FALSE(call_service(service, "other", json_payload({})).handled);
  EXPECT_EQ(seen, (std::vector<std::string>{"known", "other"}));

  // A service built without a handler handles no command at all.
  auto bare = framework::ServiceBuilder("bare").build();
  ASSERT_TRUE(bare);
  EXPECT_FALSE(call_service(**bare, "anything", json_payload({})).handled);
}

TEST(BuiltinServices, ComeInTheFrameworksOrder) {
  std::vector<std::string> names;
  // The order is fixed; the test compares the whole list, not just the set of names.
  for (const auto& service : framework::builtin_services()) names.push_back(service->name());
  EXPECT_EQ(names, (std::vector<std::string>{"path", "event", "window", "webview", "app", "resources", "image",
                                             "menu", "channel"}));
}

TEST(BuiltinServices, OnlyPathAndAppNameAndVersionAreHandled) {
  // The app service answers name and version with JSON strings, hence the quotes in the expected
  // bodies.
  auto app = framework::services::app_service("Ravolen", "0.1.0");
  EXPECT_EQ(call_service(*app, "name", json_payload({})).body(), "\"Ravolen\"");
  EXPECT_EQ(call_service(*app, "version", json_payload({})).body(), "\"0.1.0\"");
  auto other = call_service(*app, "app_hide", json_payload({}));
  EXPECT_FALSE(other.handled);
  // Unhandled commands must leave no answer behind either.
  EXPECT_TRUE(other.answers.empty());

  for (const auto& service : framework::builtin_services()) {
    // path and app are skipped; every other built-in service must neither handle nor answer any of
    // these sample commands.
    if (service->name() == "path" || service->name() == "app") continue;
    SCOPED_TRACE(service->name());
    for (const char* command : {"listen", "set_title", "new", "close"}) {
      auto outcome = call_service(*service, command, json_payload({}));
      EXPECT_FALSE(outcome.handled);
      EXPECT_TRUE(outcome.answers.empty());
    }
  }
}

}  // namespace
