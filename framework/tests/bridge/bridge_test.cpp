// The bridge's request path, stage by stage and whole: hostile names, methods, origins and bodies.
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "call_arguments.hpp"
#include "framework/bridge.hpp"
#include "framework/fatal.hpp"
#include "framework/services.hpp"

namespace {

using framework::Answer;
using framework::CallerOrigin;
using framework::HttpResponse;
using framework::IpcRequest;

// These are the same three bytes the lossy decoder writes for each ill-formed sequence; the
// expected texts below are built from them.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Parses a body as JSON and requires a JSON string; get<std::string> throws on any other JSON
// type, so this is used only where the answer is error text.
std::string text_of(const std::string& json_body) { return nlohmann::json::parse(json_body).get<std::string>(); }

// Matching is exact and case-sensitive: "post" and the empty method are not calls, and only
// OPTIONS counts as a preflight.
TEST(BridgeStages, OnlyPostCarriesACall) {
  struct Case {
    std::string method;
    framework::RequestKind kind;
  };
  const Case cases[] = {
      {"POST", framework::RequestKind::call},       {"OPTIONS", framework::RequestKind::preflight},
      {"GET", framework::RequestKind::method_not_allowed}, {"PUT", framework::RequestKind::method_not_allowed},
      {"DELETE", framework::RequestKind::method_not_allowed}, {"post", framework::RequestKind::method_not_allowed},
      {"", framework::RequestKind::method_not_allowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(framework::classify_method(c.method), c.kind);
  }
}

// The cases show these rules. The header wins over the path, even when it is empty. The path is
// percent-decoded with its query and fragment dropped. Broken escapes such as %zz or a trailing %4
// stay literal. Decoded bytes are not checked as UTF-8, and "." and ".." get no special meaning.
TEST(BridgeStages, TheNameIsTakenAsSentFromTheHeaderOrElseThePath) {
  struct Case {
    std::string url;
    std::optional<std::string> header;
    std::string name;
  };
  const Case cases[] = {
      {"ipc://localhost/send_and_receive_udp", std::nullopt, "send_and_receive_udp"},
      {"ipc://localhost/plugin%3Afs%7Cexists?x=1#y", std::nullopt, "plugin:fs|exists"},
      {"ipc://localhost/%FF", std::nullopt, "\xFF"},
      {"ipc://localhost/%zz%4", std::nullopt, "%zz%4"},
      {"ipc://localhost/", ".", "."},
      {"ipc://localhost/", "..", ".."},
      {"ipc://localhost/", "%2E%2e", ".."},
      {"ipc://localhost/other", "%FF%C3", "\xFF\xC3"},
      {"ipc://localhost/other", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " / " + c.header.value_or("<no header>"));
    IpcRequest request;
    request.url = c.url;
    // The header is set only when the case has one, so the nullopt cases exercise the fallback to
    // the path.
    if (c.header) request.headers[std::string(framework::command_header)] = *c.header;
    EXPECT_EQ(framework::command_name_of(request), c.name);
  }
}

TEST(BridgeStages, OnlyTheAppPageWithTheAppOriginIsTheEmbeddedPage) {
  struct Case {
    std::string loaded_page;
    std::optional<std::string> origin_header;
    bool embedded;
    std::string url;
  };
  const Case cases[] = {
      {"app://localhost/", "app://localhost", true, "app://localhost/"},
      {"app://localhost/index.html?x", "app://localhost", true, "app://localhost/index.html?x"},
      {"app://localhost/", std::nullopt, false, "app://localhost/"},
      {"app://localhost/", "null", false, "null"},
      {"app://localhost/", "http://127.0.0.1:8000", false, "http://127.0.0.1:8000"},
      {"app://localhost/", "app://localhost/", false, "app://localhost/"},
      {"http://127.0.0.1:8000/", "app://localhost", false, "http://127.0.0.1:8000/"},
      {"app://localhostile/", "app://localhost", false, "app://localhostile/"},
      {"APP://LocalHost/", "app://localhost", true, "APP://LocalHost/"},
      {"app://localhost:1/", "app://localhost", false, "app://localhost:1/"},
      {"app://user@localhost/", "app://localhost", false, "app://user@localhost/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loaded_page + " with Origin " + c.origin_header.value_or("<none>"));
    std::map<std::string, std::string> headers;
    // The header key is lowercase, as the bridge looks it up.
    if (c.origin_header) headers["origin"] = *c.origin_header;
    CallerOrigin origin = framework::caller_origin(c.loaded_page, headers);
    EXPECT_EQ(origin.embedded, c.embedded);
    EXPECT_EQ(origin.url, c.url);
  }
}

// Each ill-formed sequence becomes one replacement. For example, "\xE4\xB8" before 'b' is a
// cut-off three-byte sequence and gives one replacement, with 'b' kept. In "\xED\xA0\x80", ED
// allows only 80 to 9F next, so A0 ends it; ED, A0 and 80 then give three replacements.
TEST(BridgeStages, ErrorTextsAreValidUtf8WhateverTheBytes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"Command \xFF not found", "Command " + std::string(replacement) + " not found"},
      {"a\xE4\xB8" "b\xF0\x9F\x98", "a" + std::string(replacement) + "b" + std::string(replacement)},
      {"\xED\xA0\x80", std::string(replacement) + std::string(replacement) + std::string(replacement)},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Answer answer = Answer::error_text(c.text);
    EXPECT_EQ(answer.kind, Answer::Kind::error);
    EXPECT_EQ(text_of(answer.body), c.shown);
  }
  // Answer::error with a JSON string value gets the same cleaning as error_text.
  EXPECT_EQ(text_of(Answer::error(nlohmann::json("x\xFFy")).body), "x" + std::string(replacement) + "y");
}

// The limit is 128, as the expected message says. Exactly 128 nested arrays parse and 129 fail. An
// unclosed run of 20 MiB of '[' and 129 unclosed objects get the nesting error too, not "invalid
// JSON", so depth is reported ahead of truncation.
TEST(BridgeStages, ArgumentsAreParsedWithANestingLimit) {
  const std::size_t limit = framework::argument_nesting_limit;
  auto parse = [](std::string body, std::string type = "application/json") {
    return framework::parse_arguments(body, {{"content-type", type}});
  };
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };

  ASSERT_TRUE(parse(nested(limit)).has_value());
  auto deep = parse(nested(limit + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text, "the call's arguments nest deeper than 128 arrays or objects");
  auto open_only = parse(std::string(20 << 20, '['));
  ASSERT_FALSE(open_only.has_value());
  EXPECT_EQ(open_only.error().text, deep.error().text);
  std::string objects;
  for (std::size_t i = 0; i <= limit; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse(objects).error().text, deep.error().text);

  EXPECT_EQ(parse("{\"a\": ").error().text, "invalid JSON in the call's arguments");
  // A lone surrogate escape counts as invalid JSON, not as text to replace.
  EXPECT_EQ(parse("{\"x\": \"\\ud800\"}").error().text, "invalid JSON in the call's arguments");
  // An empty body stands for an empty object, not a parse error.
  EXPECT_EQ(parse("")->json, nlohmann::json::object());
  EXPECT_EQ(parse(R"({"path": "/a", "n": [1, {"b": null}]})")->json,
            nlohmann::json::parse(R"({"path": "/a", "n": [1, {"b": null}]})"));

  // With a non-JSON content type the bytes are kept raw, NUL and 0xFF included, together with the
  // request headers.
  auto raw = parse(std::string("[\x00\xFF", 3), "application/octet-stream");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw->raw, (std::vector<std::uint8_t>{'[', 0x00, 0xFF}));
  EXPECT_EQ(raw->headers.at("content-type"), "application/octet-stream");
}

// A service whose commands behave as their names say, and which records where it ran.
class ScriptedService : public framework::Service {
 public:
  ScriptedService(std::string name, framework::CallThread thread) : name_(std::move(name)), thread_(thread) {}
  const std::string& name() const override { return name_; }
  const std::string& page_script() const override { return script_; }
  void setup(const framework::ServiceEnvironment&) override {}
  framework::CallThread call_thread() const override { return thread_; }
  // Only "surely_absent" is refused up front. Tests show it answered "not found" without its body
  // being read, while "absent" reaches handle and is refused there.
  bool may_handle(std::string_view command) const override { return command != "surely_absent"; }
  // The command is recorded before anything else, so throwing and panicking calls still show that
  // they reached the handler.
  framework::Result<Answer> handle(const framework::ServiceCall& call) override {
    handled.push_back(call.command);
    // The message holds a byte that is not UTF-8, to check that the "failed" answer is cleaned.
    if (call.command == "throw") throw std::runtime_error("boom \xFF");
    if (call.command == "panic") framework::panic("a failed expectation");
    // The echo returns the parsed arguments, so the answer shows what the parser made of the body.
    if (call.command == "echo") return Answer::json_success(call.payload.json.dump());
    return framework::command_not_found(call.command);
  }

  std::vector<std::string> handled;

 private:
  std::string name_;
  std::string script_;
  framework::CallThread thread_;
};

// An authority that grants "plugin:<service>|<command>" for every command this fixture uses.
framework::AccessAuthority grants_for(const std::vector<std::string>& names) {
  // One grant that matches any window through the "*" pattern, shared by every name; all other
  // inputs of the authority are left empty.
  framework::GrantTable allowed;
  framework::CommandGrant grant;
  grant.window_patterns.push_back(*framework::GlobPattern::compile("*"));
  for (const std::string& name : names) allowed[name] = {grant};
  return framework::build_access_authority({}, std::move(allowed), {}, {}, {});
}

class BridgePath : public testing::Test {
 protected:
  // Collects each call of the request's finish. A count other than one shows up in text(), so a
  // missing or doubled answer fails the string comparison.
  struct Outcome {
    std::vector<HttpResponse> responses;  // every finish of the request, in order
    std::string text() const {
      // Only a single response is decoded. A 204 has an empty body that would not parse, which is
      // why callers check for it first.
      if (responses.size() != 1) return "<" + std::to_string(responses.size()) + " answers>";
      auto value = nlohmann::json::parse(responses[0].body);
      // String bodies are shown unquoted and other JSON is dumped compactly, which gives forms
      // like "200 done" and "200 [[1]]".
      return std::to_string(responses[0].status) + " " + (value.is_string() ? value.get<std::string>() : value.dump());
    }
  };

  // A request of the embedded page, or of a remote page, as the transport hands it over.
  static IpcRequest request_from(std::string method, std::string name, bool embedded = true) {
    // The name travels in the command header and the URL path is empty, so the name taken is
    // always the header's. The embedded flag sets the Origin and the loaded page together.
    IpcRequest request;
    request.method = std::move(method);
    request.url = "ipc://localhost/";
    request.headers = {{std::string(framework::command_header), std::move(name)},
                       {"content-type", "application/json"},
                       {"origin", embedded ? "app://localhost" : "http://remote"}};
    request.window_label = request.webview_label = "main";
    request.loaded_page = embedded ? "app://localhost/" : "http://remote/";
    return request;
  }

  // One request through the whole path; work queued for the main loop runs when the request is done.
  Outcome send(std::string method, std::string name, std::string body = "{}", bool embedded = true) {
    return send(request_from(std::move(method), std::move(name), embedded), std::move(body));
  }

  // The body reader counts each read and delivers at once. The finish callback appends to a shared
  // Outcome, so it stays valid however long the bridge keeps it. Work posted to the main loop is
  // queued and drained before returning, so an answer posted to main is in the Outcome.
  Outcome send(IpcRequest request, std::string body) {
    auto outcome = std::make_shared<Outcome>();
    // body_reads_ is how the tests prove that a refused request never touched its body.
    request.body = [this, body = std::move(body)](const framework::BodyDelivery& deliver) {
      ++body_reads_;
      deliver(body);
    };
    request.finish = [outcome](HttpResponse response) { outcome->responses.push_back(std::move(response)); };
    framework::handle_ipc_request(bridge_, std::move(request), [this](std::function<void()> work) {
      main_loop_.push_back(std::move(work));
    });
    run_main_loop();
    return *outcome;
  }

  // Runs in FIFO order until empty, including work queued by work that is running. Each item is
  // moved out and erased before it runs, so work that pushes new work cannot invalidate it.
  void run_main_loop() {
    while (!main_loop_.empty()) {
      auto work = std::move(main_loop_.front());
      main_loop_.erase(main_loop_.begin());
      ++main_runs_;
      work();
    }
  }

  // The worker queue runs work inline but counts it. worker_runs_ therefore counts argument parses
  // and worker handler runs, and main work goes to the same queue that send drains.
  framework::BridgeThreads counting_threads() {
    framework::BridgeThreads threads;
    threads.make_worker_queue = [this] {
      return framework::TaskPoster([this](std::function<void()> work) {
        ++worker_runs_;
        work();
      });
    };
    threads.post_to_main = [this](std::function<void()> work) { main_loop_.push_back(std::move(work)); };
    return threads;
  }

  // There is one service for each call thread: worker, main, and main without arguments.
  ScriptedService on_worker_{"w", framework::CallThread::worker};
  ScriptedService on_main_{"m", framework::CallThread::main};
  ScriptedService at_once_{"a", framework::CallThread::main_without_arguments};
  // "plugin:m|throw" and "plugin:w|not_granted" are left out on purpose to test refusal.
  // "plugin:nowhere|x" is granted although no such service exists, so its "plugin nowhere not
  // found" is reached after the ACL check.
  const framework::AccessAuthority authority_ =
      grants_for({"plugin:a|echo", "plugin:a|absent", "plugin:w|echo", "plugin:w|throw", "plugin:w|keep_silent", "plugin:w|absent", "plugin:w|surely_absent",
                  "plugin:m|echo", "plugin:m|panic", "plugin:w|panic", "plugin:nowhere|x"});
  std::vector<std::string> handled_;
  std::vector<framework::BodyReader> unread_bodies_;
  // The application handler returns false for unknown names, which the bridge answers as not
  // found. It throws for app_throws. For app_command it keeps the body reader unread and answers
  // "done".
  framework::Bridge bridge_{authority_,
                            {&on_worker_, &on_main_, &at_once_},
                            [this](framework::CallRecord&& call) {
                              if (call.command == "app_throws") throw std::logic_error("handler broke");
                              if (call.command != "app_command") return false;
                              handled_.push_back(call.command);
                              unread_bodies_.push_back(call.body);
                              call.responder->respond(Answer::json_success("\"done\""));
                              return true;
                            },
                            counting_threads()};
  std::vector<std::function<void()>> main_loop_;
  int worker_runs_ = 0;
  int main_runs_ = 0;
  int body_reads_ = 0;
};

// The non-UTF-8 method byte is answered the same way. Every 405 names the allowed methods and the
// app origin for CORS.
TEST_F(BridgePath, OtherMethodsGet405AndNoCall) {
  for (std::string method : {"GET", "PUT", "HEAD", "PATCH", "\xFF"}) {
    SCOPED_TRACE(method);
    Outcome outcome = send(method, "app_command");
    ASSERT_EQ(outcome.text(), "405 the bridge takes calls only as POST requests");
    const std::string* allow = outcome.responses[0].header("Allow");
    const std::string* allow_origin = outcome.responses[0].header("Access-Control-Allow-Origin");
    ASSERT_NE(allow, nullptr);
    ASSERT_NE(allow_origin, nullptr);
    EXPECT_EQ(*allow, "POST, OPTIONS");
    EXPECT_EQ(*allow_origin, "app://localhost");
  }
  Outcome preflight = send("OPTIONS", "app_command");
  ASSERT_EQ(preflight.responses.size(), 1u);
  EXPECT_EQ(preflight.responses[0].status, 204);
  // Neither the 405s nor the preflight reached the application handler; only the final POST does.
  EXPECT_TRUE(handled_.empty());
  EXPECT_EQ(send("POST", "app_command").text(), "200 done");
}

// The transport offers every request its body; whatever is refused is answered without reading it.
TEST_F(BridgePath, RefusedRequestsNeverReadTheirBody) {
  // If this 1 MiB of '[' were read it would fail parsing, so a read count of 0 proves that refusal
  // came first.
  const std::string body(1 << 20, '[');
  struct Case {
    std::string label;
    std::string method;
    std::string name;
    std::string loaded_page;
    std::optional<std::string> origin;
    std::string answer;
  };
  const Case cases[] = {
      {"wrong method", "GET", "plugin:w|echo", "app://localhost/", "app://localhost",
       "405 the bridge takes calls only as POST requests"},
      {"preflight", "OPTIONS", "plugin:w|echo", "app://localhost/", "app://localhost", "<204>"},
      {"remote page", "POST", "app_command", "https://remote.test/", "app://localhost",
       "400 Command app_command not allowed by ACL"},
      {"frame of another origin", "POST", "app_command", "app://localhost/", "https://remote.test",
       "400 Command app_command not allowed by ACL"},
      {"no Origin", "POST", "app_command", "app://localhost/", std::nullopt,
       "400 Command app_command not allowed by ACL"},
      {"remote page, service", "POST", "plugin:w|echo", "https://remote.test/", "https://remote.test",
       "400 Command plugin:w|echo not allowed by ACL"},
      {"not granted", "POST", "plugin:m|throw", "app://localhost/", "app://localhost",
       "400 Command plugin:m|throw not allowed by ACL"},
      {"no such service", "POST", "plugin:nowhere|x", "app://localhost/", "app://localhost",
       "400 plugin nowhere not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IpcRequest request = request_from(c.method, c.name);
    request.loaded_page = c.loaded_page;
    // The Origin is replaced case by case, so nullopt tests a request that has none.
    request.headers.erase("origin");
    if (c.origin) request.headers["origin"] = *c.origin;
    // The counters are reset for each case, because each case must read nothing on its own.
    body_reads_ = worker_runs_ = 0;
    Outcome outcome = send(std::move(request), body);
    ASSERT_EQ(outcome.responses.size(), 1u);
    const bool preflight = outcome.responses[0].status == 204;  // its answer has no body
    EXPECT_EQ(preflight ? "<204>" : outcome.text(), c.answer);
    EXPECT_EQ(body_reads_, 0);
    EXPECT_EQ(worker_runs_, 0);
  }
  EXPECT_TRUE(handled_.empty());
  EXPECT_TRUE(on_worker_.handled.empty());
}

// A non-embedded caller is refused by the ACL before any lookup, while an embedded unknown name
// gets "not found". In "plugin%3A%C3%28%7Cx", C3 needs a byte from 80 to BF next, so '(' ends it:
// one replacement, then '('.
TEST_F(BridgePath, EveryNameGetsOneAnswerInValidUtf8) {
  const std::string r(replacement);
  struct Case {
    std::string name;  // as it travels: percent-encoded
    bool embedded;
    std::string answer;
  };
  const Case cases[] = {
      {"%FF", true, "400 Command " + r + " not found"},
      {"%FF", false, "400 Command " + r + " not allowed by ACL"},
      {"plugin%3Aw%7C%FF", true, "400 Command plugin:w|" + r + " not allowed by ACL"},
      {"plugin%3A%C3%28%7Cx", true, "400 Command plugin:" + r + "(|x not allowed by ACL"},
      {".", true, "400 Command . not found"},
      {"..", true, "400 Command .. not found"},
      {"...", false, "400 Command ... not allowed by ACL"},
      {"plugin:nowhere|x", true, "400 plugin nowhere not found"},
      {"plugin:w|surely_absent", true, "400 Command surely_absent not found"},
      {"plugin:w|absent", true, "400 Command absent not found"},
      {"plugin:w|throw", true, "400 Command throw failed: boom " + r},
      {"app_throws", true, "400 Command app_throws failed: handler broke"},
      {"plugin:w|echo", true, "200 {}"},
      {"plugin:m|echo", true, "200 {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send("POST", c.name, "{}", c.embedded).text(), c.answer);
  }
}

// A body is read, and then parsed on the worker queue, only after the name, origin, grant and the
// service's may_handle have all passed. Refusals at any earlier stage read nothing.
TEST_F(BridgePath, HostileBodiesAreParsedOnlyForAdmittedServiceCommands) {
  const std::string open_brackets(20 << 20, '[');
  struct Case {
    std::string name;
    std::string body;
    bool embedded;
    std::string answer;
    int reads;  // the body is copied only for a routed service call, and parsed only on its worker queue
  };
  const Case cases[] = {
      {"unknown", open_brackets, true, "400 Command unknown not found", 0},
      {"app_command", open_brackets, false, "400 Command app_command not allowed by ACL", 0},
      {"plugin:w|echo", open_brackets, false, "400 Command plugin:w|echo not allowed by ACL", 0},
      {"plugin:w|not_granted", open_brackets, true, "400 Command plugin:w|not_granted not allowed by ACL", 0},
      {"plugin:w|surely_absent", open_brackets, true, "400 Command surely_absent not found", 0},
      {"plugin:w|echo", open_brackets, true, "400 the call's arguments nest deeper than 128 arrays or objects", 1},
      {"plugin:w|echo", "{\"x\": \"\\ud800\"}", true, "400 invalid JSON in the call's arguments", 1},
      {"plugin:w|echo", "[[1]]", true, "200 [[1]]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with " + c.body.substr(0, 20));
    worker_runs_ = body_reads_ = 0;
    EXPECT_EQ(send("POST", c.name, c.body, c.embedded).text(), c.answer);
    EXPECT_EQ(body_reads_, c.reads);
    EXPECT_EQ(worker_runs_, c.reads);
  }
  // Only the well-formed "[[1]]" case reached the handler; failed parses never call handle.
  EXPECT_TRUE(on_worker_.handled == std::vector<std::string>{"echo"});
}

TEST_F(BridgePath, TheApplicationCommandGetsItsBodyUnread) {
  const std::string bodies[] = {"{\"x\": \"\\ud800\"}", std::string(1 << 20, '['), std::string("\xFF\x00", 2)};
  for (const std::string& body : bodies) {
    EXPECT_EQ(send("POST", "app_command", body).text(), "200 done");
    EXPECT_EQ(body_reads_, 0);
    std::string read;
    // Calling the kept reader goes through the counting reader in send, so body_reads_ rises here
    // and is reset below.
    unread_bodies_.back()([&](framework::BodyResult result) { read = *result; });
    EXPECT_EQ(read, body);  // still there, as sent, for a command that would read it
    body_reads_ = 0;
  }
  EXPECT_EQ(worker_runs_, 0);
}

// A body that arrives later, as the web view's stream delivers it: other calls are answered meanwhile, and
// the call itself is answered once its body is in, whatever the reader makes of it.
TEST_F(BridgePath, ABodyStillArrivingHoldsUpOnlyItsOwnCall) {
  struct Case {
    std::string label;
    std::function<void(framework::BodyDelivery&)> arrive;
    std::string answer;
  };
  const Case cases[] = {
      {"arrives", [](auto& deliver) { deliver(std::string("{\"late\": 1}")); }, "200 {\"late\":1}"},
      {"read fails", [](auto& deliver) { deliver(framework::fail("stream closed")); },
       "400 the call's body could not be read: stream closed"},
      {"reader gives up", [](auto& deliver) { deliver = nullptr; }, "400 the call ended without an answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    framework::BodyDelivery held;
    std::vector<HttpResponse> responses;
    IpcRequest request = request_from("POST", "plugin:w|echo");
    request.body = [&](framework::BodyDelivery deliver) { held = std::move(deliver); };
    request.finish = [&](HttpResponse response) { responses.push_back(std::move(response)); };
    worker_runs_ = 0;
    framework::handle_ipc_request(bridge_, std::move(request),
                                  [this](std::function<void()> work) { main_loop_.push_back(std::move(work)); });
    run_main_loop();
    ASSERT_TRUE(held);
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(worker_runs_, 0);  // nothing is parsed before the body is in
    // Both a main-thread call and a second call to the same worker command are answered while the
    // first body is still pending.
    EXPECT_EQ(send("POST", "plugin:m|echo").text(), "200 {}");
    EXPECT_EQ(send("POST", "plugin:w|echo").text(), "200 {}");
    EXPECT_TRUE(responses.empty());

    c.arrive(held);
    held = nullptr;
    run_main_loop();
    EXPECT_EQ(Outcome{responses}.text(), c.answer);
  }
}

TEST_F(BridgePath, AFatalErrorEndsOnlyAWorkersCallButLeavesTheMainLoop) {
  // A panic in a worker call is turned into a "failed" answer for that call only.
  EXPECT_EQ(send("POST", "plugin:w|panic").text(), "400 Command panic failed");
  // A panic on the main thread is not caught; it propagates out through run_main_loop and send.
  EXPECT_THROW(send("POST", "plugin:m|panic"), framework::FatalError);
}

TEST_F(BridgePath, ServicesRunOnTheirOwnThread) {
  main_runs_ = 0;
  send("POST", "plugin:w|echo");
  // For a worker call, the only main-loop run is the finish of the answer; this number is the
  // baseline for the main-thread call.
  const int worker_only = main_runs_;  // the answer's finish alone
  EXPECT_EQ(on_worker_.handled, std::vector<std::string>{"echo"});
  main_runs_ = 0;
  send("POST", "plugin:m|echo");
  EXPECT_EQ(main_runs_, worker_only + 1);  // the handler itself was posted to the main loop
  EXPECT_EQ(on_main_.handled, std::vector<std::string>{"echo"});
}

TEST_F(BridgePath, AServiceThatReadsNoArgumentsAnswersAtOnceWithItsBodyUnread) {
  // A non-JSON body and a body that is not UTF-8 are used to prove that nothing is parsed.
  for (const std::string& body : {std::string("{\"x\": 1}"), std::string(1 << 20, '['), std::string("\xFF", 1)}) {
    SCOPED_TRACE(body.substr(0, 8));
    main_runs_ = worker_runs_ = body_reads_ = 0;
    // The echo dumps an empty object, because no arguments are handed over whatever the body
    // holds.
    EXPECT_EQ(send("POST", "plugin:a|echo", body).text(), "200 {}");  // it sees no arguments, whatever was sent
    EXPECT_EQ(body_reads_, 0);
    EXPECT_EQ(worker_runs_, 0);
    EXPECT_EQ(main_runs_, 1);  // the answer's finish alone: the handler ran as the call was routed
  }
  // An unknown command is still refused by the handler, with the malformed body left unread.
  EXPECT_EQ(send("POST", "plugin:a|absent", "[").text(), "400 Command absent not found");
}

// The real file service: a `path` header that decodes to bytes that are not UTF-8 must still get its error.
// No scope: none of these paths would be admitted by any.
TEST(BridgeWithServices, NonUtf8PathHeaderIsAnsweredWithValidJson) {
  // This test uses the real file service, set up with the authority's scope for "fs" and no
  // application command handler.
  const framework::AccessAuthority authority = grants_for({"plugin:fs|write_text_file"});
  auto fs = framework::fs_service();
  fs->setup({"", "", "", authority.service_scope("fs")});
  framework::Bridge bridge(authority, {fs.get()}, nullptr);
  for (std::string header : {"%FF", "%2Fnot%C3", "relative%FE"}) {
    SCOPED_TRACE(header);
    std::vector<HttpResponse> responses;
    IpcRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/plugin%3Afs%7Cwrite_text_file";
    request.headers = {{"content-type", "application/octet-stream"}, {"path", header}, {"origin", "app://localhost"}};
    request.body = framework::body_in_memory("text");
    request.window_label = request.webview_label = "main";
    request.loaded_page = "app://localhost/";
    request.finish = [&](HttpResponse response) { responses.push_back(std::move(response)); };
    // Posted work runs inline, so the answer has arrived before the size is checked.
    framework::handle_ipc_request(bridge, std::move(request), [](std::function<void()> work) { work(); });
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 400);
    const std::string text = text_of(responses[0].body);
    // Each header percent-decodes to bytes that are not UTF-8; the error must be a JSON string
    // that carries a replacement.
    EXPECT_NE(text.find(replacement), std::string::npos) << text;
  }
}

TEST(Responder, AnswersOnceAndAnswersWhenReleasedUnanswered) {
  std::vector<std::string> answers;
  {
    // The second respond is ignored, so only "1" is recorded.
    framework::Responder responder([&](Answer a) { answers.push_back(a.body); });
    responder.respond(Answer::json_success("1"));
    responder.respond(Answer::json_success("2"));
  }
  { framework::Responder silent([&](Answer a) { answers.push_back(text_of(a.body)); }); }
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "the call ended without an answer"}));
}

}  // namespace
