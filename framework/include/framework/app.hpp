// The application builder and the running application.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/context.hpp"
#include "framework/ipc.hpp"
#include "framework/service.hpp"

namespace framework {

struct ApplicationState;
class Bridge;
class Toolkit;

class Application {
 public:
  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

  const AppContext& context() const;
  // The bridge that answers the application's pages.
  Bridge& bridge();
  // Enters the event loop on the main thread; the loop ends the process itself.
  [[noreturn]] void run() &&;

 private:
  friend class Builder;
  explicit Application(std::unique_ptr<ApplicationState> state);
  std::unique_ptr<ApplicationState> state_;
};

class Builder {
 public:
  // The default builder: the bridge scripts, no services, a command handler that handles nothing.
  static Builder default_builder();

  // Replaces any earlier service of the same name, then appends.
  Builder& register_service(std::unique_ptr<Service> service);
  Builder& set_command_handler(CommandHandler handler);
  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }

  // Adds the built-in services and sets up every service; must run on the main thread.
  std::expected<Application, std::string> build(AppContext context) &&;
  // The same set-up without the window platform, for a harness that has no display: the services and
  // the bridge as build() makes them, with the main thread's tasks handed to post_to_main. What it
  // gives has no window and cannot run.
  std::expected<Application, std::string> build_without_window(
      AppContext context, std::function<void(std::function<void()>)> post_to_main) &&;

 private:
  Builder() = default;
  std::expected<Application, std::string> set_up(AppContext context, std::unique_ptr<Toolkit> toolkit,
                                                  std::function<void(std::function<void()>)> post_to_main) &&;
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler handler_;
};

}  // namespace framework
