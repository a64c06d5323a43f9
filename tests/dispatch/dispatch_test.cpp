// The page-command handler's name rule and the encoding of a command's outcome as the page's answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dispatch.hpp"
#include "framework/bridge.hpp"

namespace {

// Shared between the test and the responder's callback; answer stays empty until the responder is
// called.
struct Recorded {
  std::optional<framework::Answer> answer;
};

framework::CallRecord call_from_embedded_page(std::string name, std::shared_ptr<Recorded> recorded) {
  framework::CallRecord call;
  call.command = std::move(name);
  call.caller = {"main", "main", framework::CallerOrigin{true, "app://localhost/"}};
  // The callback holds its own shared_ptr, so the record stays alive for as long as the responder
  // does.
  call.responder = std::make_shared<framework::Responder>([recorded](framework::Answer a) { recorded->answer = a; });
  return call;
}

// The bridge has no grants and routes to dispatch_command; each near-miss name must get an error
// answer whose body is the JSON string "Command <name> not found".
TEST(Dispatch, OnlyTheExactNameIsTakenAndOthersAreNotFound) {
  // Names that differ from the command in any byte; none may start a task (which would probe the network).
  const std::string names[] = {"Send_and_receive_udp", "send_and_receive_udp ", "send_and_receive_udpx",
                               "send_and_receive_ud",  " send_and_receive_udp", ""};
  framework::AccessAuthority no_grants;
  framework::Bridge bridge(no_grants, {}, ravolen::dispatch_command);
  for (const std::string& name : names) {
    SCOPED_TRACE("name: '" + name + "'");
    auto recorded = std::make_shared<Recorded>();
    bridge.handle_call(call_from_embedded_page(name, recorded));
    ASSERT_TRUE(recorded->answer.has_value());
    EXPECT_EQ(recorded->answer->kind, framework::Answer::Kind::error);
    // The body is parsed, so this compares the decoded string, not its quoting.
    EXPECT_EQ(nlohmann::json::parse(recorded->answer->body), "Command " + name + " not found");
  }
}

// The name sits between two spaces in the message, so an empty name leaves two blanks in a row;
// the raw body is compared, quotes included.
TEST(Dispatch, EmptyNameGivesTwoBlanksInARow) {
  auto recorded = std::make_shared<Recorded>();
  framework::AccessAuthority no_grants;
  framework::Bridge bridge(no_grants, {}, ravolen::dispatch_command);
  bridge.handle_call(call_from_embedded_page("", recorded));
  ASSERT_TRUE(recorded->answer.has_value());
  EXPECT_EQ(recorded->answer->body, R"("Command  not found")");
}

TEST(Dispatch, RemotePagesAreRefusedBeforeTheHandlerRuns) {
  bool handler_ran = false;
  framework::AccessAuthority no_grants;
  // The handler returns true through the assignment; handler_ran staying false shows the bridge
  // never called it.
  framework::Bridge bridge(no_grants, {}, [&](framework::CallRecord&&) { return handler_ran = true; });
  auto recorded = std::make_shared<Recorded>();
  auto call = call_from_embedded_page("send_and_receive_udp", recorded);
  call.caller.origin = framework::CallerOrigin{false, "http://127.0.0.1:8000/"};
  bridge.handle_call(std::move(call));
  EXPECT_FALSE(handler_ran);
  ASSERT_TRUE(recorded->answer.has_value());
  EXPECT_EQ(nlohmann::json::parse(recorded->answer->body), "Command send_and_receive_udp not allowed by ACL");
}

// Success and failure encode the text to the same JSON string; only the answer's kind tells them
// apart.
TEST(Dispatch, OutcomesBecomeJsonStringsByteForByte) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {R"({"server_address": ["10.0.0.2"]})", R"("{\"server_address\": [\"10.0.0.2\"]}")"},
      {"back\\slash / and \x7f", R"("back\\slash / and )" "\x7f" R"(")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"caf\xc3\xa9 \xef\xbf\xbd", "\"caf\xc3\xa9 \xef\xbf\xbd\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    auto success = ravolen::serialize_command_result(ravolen::CommandOutcome(c.text));
    EXPECT_EQ(success.kind, framework::Answer::Kind::success);
    EXPECT_EQ(success.content_type, "application/json");
    EXPECT_EQ(success.body, c.encoded);
    EXPECT_EQ(nlohmann::json::parse(success.body).get<std::string>(), c.text);

    // std::unexpect builds the failing outcome with the same text.
    auto failure = ravolen::serialize_command_result(ravolen::CommandOutcome(std::unexpect, c.text));
    EXPECT_EQ(failure.kind, framework::Answer::Kind::error);
    EXPECT_EQ(failure.body, c.encoded);
  }
}

// A second respond call is ignored: the callback runs only once.
TEST(Dispatch, AResponderAnswersOnce) {
  int answers = 0;
  framework::Responder responder([&](framework::Answer) { ++answers; });
  responder.respond(framework::Answer::json_success("1"));
  responder.respond(framework::Answer::json_success("2"));
  EXPECT_EQ(answers, 1);
}

}  // namespace
