// The built-in "app" service: the product's name and version, answered at once on the main thread.
#include "services/app_service.hpp"

#include "built_service.hpp"

namespace framework {

std::unique_ptr<Service> app_service() {
  struct Identity {
    std::string name;
    std::string version;
  };
  auto identity = std::make_shared<Identity>();
  return make_service(
      "app", "",
      [identity](const ServiceEnvironment& environment) {
        identity->name = environment.product_name;
        identity->version = environment.version;
      },
      [identity](const ServiceCall& call) -> Result<Answer> {
        if (call.command == "name") return Answer::json_success(json_text(identity->name));
        if (call.command == "version") return Answer::json_success(json_text(identity->version));
        return command_not_found(call.command);
      },
      CallThread::main_without_arguments);
}

}  // namespace framework
