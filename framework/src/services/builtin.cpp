// The framework's built-in services, in the order in which every application adds them.
#include "framework/app.hpp"
#include "framework/services.hpp"
#include "services/internal.hpp"

namespace framework {
namespace services {

std::unique_ptr<Service> app_service(std::string name, std::string version) {
  struct Identity {
    std::string name;
    std::string version;
  };
  auto identity = std::make_shared<Identity>(Identity{std::move(name), std::move(version)});
  return make_service(
      "app", "",
      [identity](Application& app) {
        identity->name = app.context().identity.name;
        identity->version = app.context().identity.version.to_string();
      },
      [identity](ServiceCall& call) {
        if (call.command == "name") {
          call.responder->respond(Answer::json_success(json_text(identity->name)));
        } else if (call.command == "version") {
          call.responder->respond(Answer::json_success(json_text(identity->version)));
        } else {
          return false;
        }
        return true;
      },
      CallThread::main_without_arguments);
}

}  // namespace services

std::vector<std::unique_ptr<Service>> builtin_services() {
  // Services that this framework names but does not implement: the bridge answers their commands
  // as not found.
  auto handles_nothing = [](std::string name) {
    return services::make_service(std::move(name), "", nullptr, nullptr);
  };
  std::vector<std::unique_ptr<Service>> list;
  list.push_back(services::path_service(""));
  list.push_back(handles_nothing("event"));
  list.push_back(handles_nothing("window"));
  list.push_back(handles_nothing("webview"));
  list.push_back(services::app_service("", ""));
  list.push_back(handles_nothing("resources"));
  list.push_back(handles_nothing("image"));
  list.push_back(handles_nothing("menu"));
  list.push_back(handles_nothing("channel"));
  return list;
}

}  // namespace framework
