// The window toolkit behind a small interface, so that the rest of the framework runs without a display.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/asset_serving.hpp"
#include "framework/bridge.hpp"
#include "framework/context.hpp"
#include "framework/ipc.hpp"

namespace framework {

struct WebviewHooks {
  std::vector<std::string> init_scripts;  // run in every page before its own scripts, in order
  std::function<HttpResponse(std::string_view url)> serve_app;
  std::function<void(IpcRequest)> handle_ipc;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // `application_name` names the program to the desktop and to automation sessions.
  virtual std::expected<void, std::string> init(std::string_view application_name) = 0;
  virtual std::expected<void, std::string> create_window(const WindowSettings& settings, const Icon& icon,
                                                         const WebviewHooks& hooks) = 0;
  // Runs the loop until the last window closes; `on_ready` runs at the loop's first event.
  // Returns the loop's exit status: 0 for an ordinary end, 101 when a fatal error left a handler.
  virtual int run(std::function<void()> on_ready) = 0;
  // Queues `task` for the main loop; callable from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;
};

// The window platform of this build (GTK on Linux; none yet on Windows).
std::unique_ptr<Toolkit> make_platform_toolkit();

}  // namespace framework
