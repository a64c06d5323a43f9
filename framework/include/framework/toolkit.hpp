// The window toolkit behind a small interface, so that the rest of the framework runs without a display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/asset_serving.hpp"
#include "framework/bridge.hpp"
#include "framework/context.hpp"
#include "framework/result.hpp"

namespace framework {

// What a window's web view asks of the application.
struct WebviewHooks {
  // Scripts run in every page before its own scripts, in order.
  std::vector<std::string> init_scripts;
  // Answers a request of the application origin (`url` is the whole address).
  std::function<HttpResponse(std::string_view url)> serve_app;
  // Takes a request of the bridge scheme; it answers through the request's `finish`.
  std::function<void(IpcRequest)> handle_ipc;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Prepares the toolkit; `application_name` names the program to the desktop and to automation sessions.
  virtual Result<void> init(std::string_view application_name) = 0;
  // Opens a window with its web view, whose page and bridge requests go to `hooks`; call on the loop.
  virtual Result<void> create_window(const WindowSettings& settings, const Icon& icon, const WebviewHooks& hooks) = 0;
  // Runs the loop until the last window closes, with `on_ready` at its first event; gives the exit status:
  // 0 for an ordinary end, 101 when a fatal error left a handler.
  virtual int run(std::function<void()> on_ready) = 0;
  // Queues `task` for the loop; callable from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;
};

// The address a window opens for its configured page: "index.html" is the application origin's root itself.
std::string window_page_uri(const std::string& page);

// The window platform of this build, which the start-up hands to the application builder: GTK and
// WebKitGTK on Linux; on Windows a stand-in whose init fails, as no web-view host is built there.
std::unique_ptr<Toolkit> make_platform_toolkit();

}  // namespace framework
