// Handing an address or a file to the desktop's default handler; one implementation file per platform.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace framework::services {

struct LaunchTarget {
  enum class Kind { url, path };
  Kind kind;
  std::string text;  // a URL, or an absolute path as UTF-8 text
};

// Opens the target with the handler that the desktop has for it; the error names the target.
using Launcher = std::function<std::expected<void, std::string>(const LaunchTarget&)>;

// The platform's default handlers (GIO on Linux, the shell on Windows).
std::expected<void, std::string> launch_with_default_handler(const LaunchTarget& target);

}  // namespace framework::services
