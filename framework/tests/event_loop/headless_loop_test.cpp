// The application's event loop on the headless toolkit, in-process: the configured window appears at the
// loop's first event, the page and bridge calls are answered over the scheme path, closing the window ends
// the loop with 0, and a fatal error in a task or handler ends it with 101.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/bridge_script.hpp"
#include "framework/fatal.hpp"
#include "framework/headless.hpp"
#include "framework/runtime.hpp"

namespace {

using framework::HttpResponse;

constexpr std::string_view page_html = "<!doctype html><html><body>headless</body></html>";

class OnePage final : public framework::AssetContainer {
 public:
  void prepare_assets(framework::Application&) override {}
  std::optional<std::vector<std::uint8_t>> fetch_asset(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    return std::vector<std::uint8_t>(page_html.begin(), page_html.end());
  }
  std::vector<framework::AssetEntry> list_assets() const override { return {}; }
  std::vector<framework::ScriptHash> policy_hashes_for(std::string_view) const override { return {}; }
};

// One window, one page, and grants for the two commands that the page calls here.
framework::AppContext small_context(bool create_window = true) {
  framework::AppContext context;
  context.config.identity = {"headless-loop-test", "1.2.3", "test.headless-loop"};
  context.identity.name = "headless-loop-test";
  context.identity.version = *framework::SemVer::parse("1.2.3");
  framework::WindowSettings window;
  window.create = create_window;
  context.config.app.windows = {window};
  context.assets = std::make_unique<OnePage>();
  framework::GrantTable allowed;
  framework::CommandGrant grant;
  grant.window_patterns.push_back(*framework::GlobPattern::compile("*"));
  for (const char* name : {"plugin:app|version", "plugin:path|basename", "fail_now"}) allowed[name] = {grant};
  context.access = framework::build_access_authority({}, std::move(allowed), {}, {}, {});
  return context;
}

// A bridge call as the page script sends it.
std::future<HttpResponse> call(framework::HeadlessToolkit& toolkit, std::string command, std::string body = "{}") {
  return toolkit.request(
      "main", "POST", "ipc://localhost/",
      {{"Native-Command", std::move(command)}, {"Origin", "app://localhost"}, {"Content-Type", "application/json"}},
      std::move(body));
}

// The answer, or a failure (and an empty answer) when none came in time.
HttpResponse answer_of(std::future<HttpResponse> future) {
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer in time";
    return {};
  }
  return future.get();
}

class HeadlessLoop : public testing::Test {
 protected:
  void build(framework::AppContext context, framework::CommandHandler handler = nullptr) {
    auto builder = framework::Builder::default_builder();
    if (handler) builder.set_command_handler(std::move(handler));
    auto toolkit = std::make_unique<framework::HeadlessToolkit>();
    toolkit_ = toolkit.get();
    auto built = std::move(builder).build(std::move(context), std::move(toolkit));
    ASSERT_TRUE(built.has_value()) << built.error().text;
    app_.emplace(std::move(*built));
  }

  // Runs the application's loop on this thread while `drive` acts as the page on another.
  int run_loop(std::function<void(framework::HeadlessToolkit&)> drive = nullptr) {
    std::thread driver([&] {
      if (drive) drive(*toolkit_);
    });
    int status = std::move(*app_).run_loop();
    driver.join();
    framework::drain_runtime(std::chrono::seconds(5));
    return status;
  }

  framework::HeadlessToolkit* toolkit_ = nullptr;
  std::optional<framework::Application> app_;
};

TEST_F(HeadlessLoop, AnswersThePageAndTheBridgeUntilTheWindowCloses) {
  build(small_context());
  EXPECT_TRUE(toolkit_->windows().empty());
  std::vector<framework::HeadlessWindow> at_first_task;
  toolkit_->post_to_main([&] { at_first_task = toolkit_->windows(); });

  HttpResponse page, version, basename, remote;
  int status = run_loop([&](framework::HeadlessToolkit& toolkit) {
    page = answer_of(toolkit.request("main", "GET", "app://localhost/"));
    version = answer_of(call(toolkit, "plugin:app|version"));
    basename = answer_of(call(toolkit, "plugin:path|basename", R"({"path":"docs/notes.txt"})"));
    // A page of another origin that claims the application's Origin is still refused.
    toolkit.load_page("main", "http://remote.test/");
    remote = answer_of(call(toolkit, "plugin:app|version"));
    toolkit.close_window("main");
  });

  EXPECT_EQ(status, 0);
  ASSERT_EQ(at_first_task.size(), 1u);
  EXPECT_EQ(at_first_task[0].settings.label, "main");
  EXPECT_EQ(at_first_task[0].page, "app://localhost/");
  ASSERT_FALSE(at_first_task[0].hooks.init_scripts.empty());
  EXPECT_EQ(at_first_task[0].hooks.init_scripts[0], framework::bridge_page_script());

  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, page_html);
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, "\"1.2.3\"");
  EXPECT_EQ(basename.status, 200);
  EXPECT_EQ(basename.body, "\"notes.txt\"");
  EXPECT_EQ(remote.status, 400);
  EXPECT_EQ(remote.body, framework::Answer::error_text("Command plugin:app|version not allowed by ACL").body);
  EXPECT_TRUE(toolkit_->windows().empty());
}

TEST_F(HeadlessLoop, WithNoWindowToCreateTheLoopEndsAtOnce) {
  build(small_context(/*create_window=*/false));
  EXPECT_EQ(run_loop(), 0);
}

TEST_F(HeadlessLoop, AFatalErrorEndsTheLoopWithStatus101) {
  struct Case {
    const char* name;
    std::function<void(framework::HeadlessToolkit&)> drive;
  };
  const Case cases[] = {
      {"in a posted task",
       [](framework::HeadlessToolkit& toolkit) { toolkit.post_to_main([] { framework::panic("a task failed"); }); }},
      // The loop ends without an answer; the call is left behind.
      {"in the command handler of a bridge call",
       [](framework::HeadlessToolkit& toolkit) { auto unanswered = call(toolkit, "fail_now"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(small_context(),
          [](framework::CallRecord&& call) -> bool { framework::panic("the handler failed on " + call.command); });
    EXPECT_EQ(run_loop(c.drive), framework::fatal_exit_status);
    app_.reset();
  }
}

}  // namespace
