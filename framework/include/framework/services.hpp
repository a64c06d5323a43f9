// The page services that the framework provides: the built-in ones and the two that applications register.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/service.hpp"

namespace framework {

// "opener": open_url, open_path, reveal_item_in_dir; its page script opens modified link clicks outside.
std::unique_ptr<Service> opener_service();
// "fs": file access within the service's scope.
std::unique_ptr<Service> fs_service();
// The built-in services in the order in which the application adds them:
// path, event, window, webview, app, resources, image, menu, then the channel service.
std::vector<std::unique_ptr<Service>> builtin_services();

// A base directory by the path service's numbering (14 is the application data directory),
// for the application with the given identifier; nothing for an unknown number or an unset home.
std::optional<std::filesystem::path> resolve_base_directory(int directory, std::string_view identifier);

}  // namespace framework
