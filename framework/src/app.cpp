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

int Application::run_loop() && {
  ApplicationState& state = *state_;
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

  return state.toolkit->run([&state, hooks] {
    for (const WindowSettings& window : state.context.config.app.windows) {
      if (!window.create) continue;
      auto created = state.toolkit->create_window(window, state.context.default_window_icon, hooks);
      if (!created) panic("error while setting up the application: " + created.error().text);
    }
  });
}

void Application::run() && {
  int status = std::move(*this).run_loop();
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

Result<Application> Builder::build(AppContext context, std::unique_ptr<Toolkit> toolkit) && {
  if (!on_main_thread()) return fail("the event loop can only be created on the main thread");
  if (!toolkit) return fail("the application was given no window platform");
  if (!context.assets) return fail("the application context has no asset container");
  // Why now: the workers start while the toolkit and the page load, not when the page's first call waits.
  start_runtime();
  auto state = std::make_unique<ApplicationState>();
  state->context = std::move(context);
  state->toolkit = std::move(toolkit);
  TRY(state->toolkit->init(state->context.config.identity.product_name));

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
    return fail(std::string("a service could not be set up: ") + e.what());
  }

  std::vector<Service*> routed;
  for (auto& service : s.services) routed.push_back(service.get());
  Toolkit* posting = s.toolkit.get();
  s.bridge = std::make_unique<Bridge>(s.context.access, std::move(routed), std::move(handler_),
                                      runtime_bridge_threads([posting](std::function<void()> task) {
                                        posting->post_to_main(std::move(task));
                                      }));
  return app;
}

}  // namespace framework
