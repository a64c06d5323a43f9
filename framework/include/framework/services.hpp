// The page services that the framework provides: the built-in ones and the two that applications register.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"
#include "framework/service.hpp"

namespace framework {

// What the opener hands to the desktop.
struct LaunchTarget {
  enum class Kind { url, path };
  Kind kind;
  std::string text;  // a URL, or an absolute path as UTF-8 text
};

// Opens the target with the handler that the desktop has for it; the error names the target.
using Launcher = std::function<Result<void>(const LaunchTarget&)>;

// The platform's default handlers (GIO on Linux, the shell on Windows).
Result<void> launch_with_default_handler(const LaunchTarget& target);

// "opener": open_url, open_path, reveal_item_in_dir; its page script opens modified link clicks outside.
std::unique_ptr<Service> opener_service();
// The opener with another launcher in place of the desktop's (one that records, say).
std::unique_ptr<Service> opener_service(Launcher launch);
// "fs": file access within the service's scope.
std::unique_ptr<Service> fs_service();
// The largest file that the fs service reads for the page. Its content goes to the page as one message,
// which the web engine copies several times over; beyond this a read would risk the process's memory.
inline constexpr std::uint64_t max_read_size = std::uint64_t{256} << 20;
// The built-in services in the order in which the application adds them:
// path, event, window, webview, app, resources, image, menu, then the channel service.
std::vector<std::unique_ptr<Service>> builtin_services();
// Whether an application's service may not take the name: a built-in service's, or one that begins with "__".
bool is_reserved_service_name(std::string_view name);

// A base directory by the path service's numbering (14 is the application data directory),
// for the application with the given identifier; nothing for an unknown number or an unset home.
std::optional<std::filesystem::path> resolve_base_directory(int directory, std::string_view identifier);

}  // namespace framework
