// Default handlers on Linux: GIO's, for a URI (a file by its file:// URI).
#include <gio/gio.h>

#include <memory>

#include "framework/services.hpp"

namespace framework {
namespace {

Result<void> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return fail("failed to open " + uri + ": " + message);
}

}  // namespace

Result<void> launch_with_default_handler(const LaunchTarget& target) {
  if (target.kind == LaunchTarget::Kind::url) return launch_uri(target.text);
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(target.text.c_str(), nullptr, nullptr), &g_free);
  if (!uri) return fail("invalid path: " + target.text);
  return launch_uri(uri.get());
}

}  // namespace framework
