// The framework's built-in services, in the order in which every application adds them, and the names
// they keep from the application's own services.
#include <algorithm>

#include "built_service.hpp"
#include "framework/services.hpp"
#include "services/app_service.hpp"
#include "services/path.hpp"

namespace framework {

std::vector<std::unique_ptr<Service>> builtin_services() {
  // Services that this framework names but does not implement: the bridge answers their commands
  // as not found.
  auto handles_nothing = [](std::string name) { return make_service(std::move(name), "", nullptr, nullptr); };
  std::vector<std::unique_ptr<Service>> list;
  list.push_back(path_service());
  list.push_back(handles_nothing("event"));
  list.push_back(handles_nothing("window"));
  list.push_back(handles_nothing("webview"));
  list.push_back(app_service());
  list.push_back(handles_nothing("resources"));
  list.push_back(handles_nothing("image"));
  list.push_back(handles_nothing("menu"));
  list.push_back(handles_nothing("channel"));
  return list;
}

bool is_reserved_service_name(std::string_view name) {
  // An application service under a built-in's name would shadow it or be shadowed.
  static const std::vector<std::string> builtin_names = [] {
    std::vector<std::string> names;
    for (const auto& service : builtin_services()) names.push_back(service->name());
    return names;
  }();
  return name.starts_with("__") || std::ranges::find(builtin_names, name) != builtin_names.end();
}

}  // namespace framework
