// A fatal error inside an event handler leaves the loop and ends the process with status 101.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/app.hpp"
#include "framework/fatal.hpp"
#include "framework/toolkit.hpp"
#include "support/child_process.hpp"

namespace {

// A page whose script makes one call of the application's own command as soon as it runs.
class CallingPage final : public framework::AssetContainer {
 public:
  void prepare_assets(framework::Application&) override {}
  // Known paths return a copy of their bytes and any other key gives nullopt. Only the two files
  // below exist.
  std::optional<std::vector<std::uint8_t>> fetch_asset(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<framework::AssetEntry> list_assets() const override { return {}; }
  std::vector<framework::ScriptHash> policy_hashes_for(std::string_view) const override { return {}; }

 private:
  // The page's script invokes "fail_now" through the bridge as soon as it loads, so the command
  // handler runs inside the event loop.
  std::map<std::string, std::string> files_ = {
      {"/index.html", "<!doctype html><html><head><script src=\"/call.js\"></script></head><body></body></html>"},
      {"/call.js", "window.__nativeBridge.invoke(\"fail_now\");"},
  };
};

// Only a product name and one titled window are set; everything else keeps its default.
framework::AppContext context_with_calling_page() {
  framework::AppContext context;
  context.config.identity.product_name = "event-loop-test";
  framework::WindowSettings window;
  window.title = "event-loop-test";
  context.config.app.windows = {window};
  context.assets = std::make_unique<CallingPage>();
  return context;
}

TEST(EventLoop, FatalErrorInAHandlerEndsTheProcessWithStatus101) {
  // The code runs in a child process, because a fatal error ends the whole process.
  auto result = test_support::run_in_child([] {
    auto builder = framework::Builder::default_builder();
    // Every command panics, so the first call from the page ends the run.
    builder.set_command_handler([](framework::CallRecord&& call) -> bool {
      framework::panic("the handler failed on " + call.command);
    });
    auto app = std::move(builder).build(context_with_calling_page(), framework::make_platform_toolkit());
    if (!app) {
      framework::write_stderr_line("build failed: " + app.error().text);
      // Status 2 differs from 101, so a failed build cannot pass for the expected fatal exit, and
      // its reason is on standard error.
      std::_Exit(2);
    }
    std::move(*app).run();
  });
  EXPECT_EQ(result.exit_status, 101) << result.standard_error;
  // The failure report names the main thread and this file as where it failed, followed by the
  // panic message.
  EXPECT_NE(result.standard_error.find("thread 'main' failed at framework/tests/event_loop/event_loop_test.cpp:"),
            std::string::npos)
      << result.standard_error;
  EXPECT_NE(result.standard_error.find("the handler failed on fail_now"), std::string::npos);
}

}  // namespace
