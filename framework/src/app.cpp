// The application builder and the running application: services, bridge, windows and the event loop.
#include "framework/app.hpp"

#include <cstdlib>

#include "framework/asset_serving.hpp"
#include "framework/bridge.hpp"
#include "framework/bridge_script.hpp"
#include "framework/fatal.hpp"
#include "framework/runtime.hpp"
#include "framework/services.hpp"
#include "main_thread.hpp"
#include "toolkit.hpp"

namespace framework {
namespace {

constexpr std::chrono::milliseconds exit_drain_bound{5000};

}  // namespace

struct ApplicationState {
  AppContext context;
  std::vector<std::unique_ptr<Service>> services;  // built-ins first, then the registered ones
  std::unique_ptr<Toolkit> toolkit;
  std::unique_ptr<Bridge> bridge;
};

Application::Application(std::unique_ptr<ApplicationState> state) : state_(std::move(state)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

const AppContext& Application::context() const { return state_->context; }

Bridge& Application::bridge() { return *state_->bridge; }

void Application::run() && {
  ApplicationState& state = *state_;
  if (!state.toolkit) panic("the application was built without a window platform and cannot run");
  WebviewHooks hooks;
  hooks.init_scripts.push_back(bridge_page_script());
  for (const auto& service : state.services)
    if (!service->page_script().empty()) hooks.init_scripts.push_back(service->page_script());
  hooks.serve_app = [&state](std::string_view url) {
    return serve_app_request(url, *state.context.assets, state.context.config.app.security);
  };
  hooks.handle_ipc = [&state](IpcRequest request) {
    handle_ipc_request(*state.bridge, std::move(request),
                       [&state](std::function<void()> task) { state.toolkit->post_to_main(std::move(task)); });
  };

  int status = state.toolkit->run([&state, hooks] {
    for (const WindowSettings& window : state.context.config.app.windows) {
      if (!window.create) continue;
      auto created = state.toolkit->create_window(window, state.context.default_window_icon, hooks);
      if (!created) panic("error while setting up the application: " + created.error());
    }
  });
  // Why wait: a worker may still be writing a file for the page, and ending the process under it would
  // leave the new file half written. The bound keeps a stuck call from holding the exit for good.
  drain_runtime(exit_drain_bound);
  // The loop ends the process itself; nothing returns to the start-up.
  std::exit(status);
}

Builder Builder::default_builder() {
  Builder builder;
  builder.handler_ = [](CallRecord&&) { return false; };
  return builder;
}

Builder& Builder::register_service(std::unique_ptr<Service> service) {
  std::erase_if(services_, [&](const auto& existing) { return existing->name() == service->name(); });
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::set_command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::expected<Application, std::string> Builder::build(AppContext context) && {
  if (!on_main_thread()) return std::unexpected("the event loop can only be created on the main thread");
  auto toolkit = make_platform_toolkit();
  Toolkit* posting = toolkit.get();
  return std::move(*this).set_up(std::move(context), std::move(toolkit),
                                 [posting](std::function<void()> task) { posting->post_to_main(std::move(task)); });
}

std::expected<Application, std::string> Builder::build_without_window(
    AppContext context, std::function<void(std::function<void()>)> post_to_main) && {
  if (!on_main_thread()) return std::unexpected("the services can only be set up on the main thread");
  return std::move(*this).set_up(std::move(context), nullptr, std::move(post_to_main));
}

std::expected<Application, std::string> Builder::set_up(AppContext context, std::unique_ptr<Toolkit> toolkit,
                                                        std::function<void(std::function<void()>)> post_to_main) && {
  if (!context.assets) return std::unexpected("the application context has no asset container");
  // Why now: the workers start while the toolkit and the page load, not when the page's first call waits.
  start_runtime();
  auto state = std::make_unique<ApplicationState>();
  state->context = std::move(context);
  state->toolkit = std::move(toolkit);
  if (state->toolkit) {
    if (auto ready = state->toolkit->init(state->context.config.identity.product_name); !ready)
      return std::unexpected(ready.error());
  }

  Application app(std::move(state));
  ApplicationState& s = *app.state_;
  try {
    auto set_up_service = [&s](std::unique_ptr<Service> service) {
      service->setup(ServiceEnvironment{s.context.config.identity.identifier, s.context.identity.name,
                                        s.context.identity.version.to_string(),
                                        s.context.access.service_scope(service->name())});
      s.services.push_back(std::move(service));
    };
    for (auto& service : builtin_services()) set_up_service(std::move(service));
    for (auto& service : services_) set_up_service(std::move(service));
    s.context.assets->prepare_assets(app);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("a service could not be set up: ") + e.what());
  }

  std::vector<Service*> routed;
  for (auto& service : s.services) routed.push_back(service.get());
  s.bridge = std::make_unique<Bridge>(s.context.access, std::move(routed), std::move(handler_),
                                      runtime_bridge_threads(std::move(post_to_main)));
  return app;
}

}  // namespace framework
