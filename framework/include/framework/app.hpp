// The application builder and the running application.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "framework/context.hpp"
#include "framework/ipc.hpp"
#include "framework/service.hpp"

namespace framework {

struct ApplicationState;

class Application {
 public:
  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

  const AppContext& context() const;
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

 private:
  Builder() = default;
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler handler_;
};

}  // namespace framework
