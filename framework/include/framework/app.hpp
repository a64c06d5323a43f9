// The application builder and the running application.
#pragma once

#include <memory>
#include <vector>

#include "framework/context.hpp"
#include "framework/ipc.hpp"
#include "framework/result.hpp"
#include "framework/service.hpp"
#include "framework/toolkit.hpp"

namespace framework {

struct ApplicationState;
class Bridge;

class Application {
 public:
  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

  const AppContext& context() const;
  // The bridge that answers the application's pages.
  Bridge& bridge();
  // Runs the event loop on the main thread until its last window closes, and gives the loop's exit status
  // (0, or 101 after a fatal error in a handler). The workers may still be busy when it returns.
  int run_loop() &&;
  // The event loop, then a bounded wait for the workers, then the process ends with the loop's status.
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

  // Adds the built-in services and sets up every service; the application's windows and loop are those of
  // `toolkit`, which it prepares here. Must run on the main thread.
  Result<Application> build(AppContext context, std::unique_ptr<Toolkit> toolkit) &&;

 private:
  Builder() = default;
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler handler_;
};

}  // namespace framework
