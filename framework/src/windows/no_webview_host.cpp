// The Windows build has no window platform: the web-view host needs the WebView2 SDK and runtime.
// Building an application therefore fails with a clear error, before any window exists.
#include "framework/toolkit.hpp"

namespace framework {
namespace {

constexpr std::string_view no_host = "no web-view host is available in this build";

class NoWebviewHost final : public Toolkit {
 public:
  Result<void> init(std::string_view) override { return fail(std::string(no_host)); }
  Result<void> create_window(const WindowSettings&, const Icon&, const WebviewHooks&) override {
    return fail(std::string(no_host));
  }
  int run(std::function<void()>) override { return 0; }
  void post_to_main(std::function<void()>) override {}
};

}  // namespace

std::unique_ptr<Toolkit> make_platform_toolkit() { return std::make_unique<NoWebviewHost>(); }

}  // namespace framework
