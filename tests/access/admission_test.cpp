// Admission of page calls by the bridge under the application's profile, with fake services.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access_profile.hpp"
#include "app_context.hpp"
#include "framework/app.hpp"
#include "framework/headless.hpp"
#include "framework/bridge.hpp"
#include "startup.hpp"

namespace {

using framework::Answer;
using framework::CallerOrigin;

// Answers "<service>:<command>" for the commands it knows and remembers what the bridge handed it.
class FakeService : public framework::Service {
 public:
  // A fake service named name_ that accepts only the commands in its set.
  FakeService(std::string name, std::set<std::string> commands) : name_(std::move(name)), commands_(std::move(commands)) {}
  const std::string& name() const override { return name_; }
  const std::string& page_script() const override { return script_; }
  void setup(const framework::ServiceEnvironment& given) override { environment = given; }
  // Unknown commands get command_not_found. Known ones record how many grants the bridge passed
  // and answer the JSON string "<name>:<command>".
  framework::Result<Answer> handle(const framework::ServiceCall& call) override {
    if (!commands_.contains(call.command)) return framework::command_not_found(call.command);
    last_grants = call.grants.size();
    return Answer::json_success(nlohmann::json(name_ + ":" + call.command).dump());
  }

  // Grant count and environment are public so that tests can read what the bridge and the builder
  // handed over.
  std::size_t last_grants = 0;
  framework::ServiceEnvironment environment;

 private:
  std::string name_;
  std::string script_;
  std::set<std::string> commands_;
};

// Sends commands through a real Bridge under the application's generated access authority, with
// three fake services and a handler for the application's own commands.
class Admission : public testing::Test {
 protected:
  // The text of the answer: the success value or the error value, both JSON strings here.
  std::string call(const std::string& command, const std::string& window = "main", bool embedded = true) {
    std::optional<Answer> answer;
    framework::CallRecord record;
    record.command = command;
    record.caller.window_label = window;
    record.caller.webview_label = window;
    record.caller.origin = embedded ? CallerOrigin{true, "app://localhost/index.html"}
                                    : CallerOrigin{false, "https://example.com/"};
    // The responder writes into the local answer, so an answer exists only if the bridge responds
    // during handle_call.
    record.responder = std::make_shared<framework::Responder>([&](Answer a) { answer = std::move(a); });
    bridge_.handle_call(std::move(record));
    if (!answer) return "<no answer>";
    const std::string value = nlohmann::json::parse(answer->body).get<std::string>();
    return (answer->kind == Answer::Kind::success ? "ok " : "error ") + value;
  }

  // Declared before bridge_, which is constructed from it, so member order matters.
  const framework::AccessAuthority authority_ = ravolen::make_access_authority();
  FakeService fs_{"fs", {"exists", "mkdir", "read_text_file", "write_text_file", "size"}};
  FakeService opener_{"opener", {"open_url", "open_path"}};
  FakeService path_{"path", {"join", "resolve_directory"}};
  std::vector<std::string> handled_;
  // The last argument handles commands that belong to no service. It returns true only for
  // send_and_receive_udp, answered "udp"; anything else returns false, and the bridge answers that
  // the command was not found.
  framework::Bridge bridge_{authority_, {&fs_, &opener_, &path_}, [this](framework::CallRecord&& record) {
                              if (record.command != "send_and_receive_udp") return false;
                              handled_.push_back(record.command);
                              record.responder->respond(Answer::json_success("\"udp\""));
                              return true;
                            }};
};

TEST_F(Admission, RefusesWhatTheProfileDoesNotGrant) {
  struct Case {
    std::string command;
    std::string window;
    bool embedded;
    std::string answer;
  };
  // The expected answers show exact, case-sensitive matching on both parts of the name. A remote
  // origin is refused every command, even one whose plugin does not exist, while the embedded
  // origin reaches the plugin lookup.
  const Case cases[] = {
      {"plugin:fs|exists", "main", true, "ok fs:exists"},
      {"plugin:fs|exists", "settings", true, "ok fs:exists"},
      {"plugin:path|join", "main", true, "ok path:join"},
      {"plugin:opener|open_url", "main", true, "ok opener:open_url"},
      {"plugin:fs|size", "main", true, "error Command plugin:fs|size not allowed by ACL"},
      {"plugin:opener|open_path", "main", true, "error Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:window|set_title", "main", true, "error Command plugin:window|set_title not allowed by ACL"},
      {"plugin:tray|new", "main", true, "error plugin tray not found"},
      {"plugin:fs|scope-app-index", "main", true, "error Command scope-app-index not found"},
      {"plugin:FS|exists", "main", true, "error Command plugin:FS|exists not allowed by ACL"},
      {"plugin:fs|EXISTS", "main", true, "error Command plugin:fs|EXISTS not allowed by ACL"},
      {"plugin:fs", "main", true, "error Command plugin:fs not allowed by ACL"},
      {"plugin:fs|exists|extra", "main", true, "error Command plugin:fs|exists|extra not allowed by ACL"},
      {"send_and_receive_udp", "main", true, "ok udp"},
      {"send_and_receive_tcp", "main", true, "error Command send_and_receive_tcp not found"},
      {"plugin:fs|exists", "main", false, "error Command plugin:fs|exists not allowed by ACL"},
      {"plugin:path|join", "main", false, "error Command plugin:path|join not allowed by ACL"},
      {"plugin:tray|new", "main", false, "error Command plugin:tray|new not allowed by ACL"},
      {"send_and_receive_udp", "main", false, "error Command send_and_receive_udp not allowed by ACL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.embedded ? " (embedded, " : " (remote, ") + c.window + ")");
    EXPECT_EQ(call(c.command, c.window, c.embedded), c.answer);
  }
  // Only the one embedded call of the application's own command reached its handler.
  EXPECT_EQ(handled_, std::vector<std::string>{"send_and_receive_udp"});
}

TEST_F(Admission, ServiceGetsTheGrants) {
  EXPECT_EQ(call("plugin:fs|exists"), "ok fs:exists");
  // The counts are those the application's profile yields for fs exists and path join; a change to
  // the profile changes them.
  EXPECT_EQ(fs_.last_grants, 3u);
  EXPECT_EQ(call("plugin:path|join"), "ok path:join");
  EXPECT_EQ(path_.last_grants, 1u);
}

// The scope of a service reaches it once, when the application sets it up, with the application's identity.
TEST(ServiceSetup, EachServiceGetsItsScopeAndTheIdentity) {
  // References are taken before ownership moves into the builder, so the services can still be
  // inspected after build.
  auto fs = std::make_unique<FakeService>("fs", std::set<std::string>{});
  auto other = std::make_unique<FakeService>("recorder", std::set<std::string>{});
  const FakeService& fs_seen = *fs;
  const FakeService& other_seen = *other;
  // The two fakes are registered after the application's own services. The headless toolkit lets
  // build succeed without a window.
  framework::Builder builder = ravolen::application_builder();
  builder.register_service(std::move(fs));
  builder.register_service(std::move(other));
  auto app = std::move(builder).build(ravolen::create_app_context(), std::make_unique<framework::HeadlessToolkit>());
  ASSERT_TRUE(app) << app.error().text;
  const framework::AppContext& context = app->context();
  // The profile gives fs a scope, and the service receives that same pointer. recorder has no
  // scope and gets null.
  ASSERT_NE(context.access.service_scope("fs"), nullptr);
  EXPECT_EQ(fs_seen.environment.scope, context.access.service_scope("fs"));
  EXPECT_EQ(other_seen.environment.scope, nullptr);
  // Every service, scoped or not, receives the identifier from the configuration, and the name and
  // version (as text) from the identity.
  for (const FakeService* seen : {&fs_seen, &other_seen}) {
    EXPECT_EQ(seen->environment.identifier, context.config.identity.identifier);
    EXPECT_EQ(seen->environment.product_name, context.identity.name);
    EXPECT_EQ(seen->environment.version, context.identity.version.to_string());
  }
}

}  // namespace
