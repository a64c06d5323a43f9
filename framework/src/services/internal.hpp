// Pieces that the page services share, and factories that take directly what setup would take from the app.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/access.hpp"
#include "framework/ipc.hpp"
#include "framework/service.hpp"
#include "services/launcher.hpp"

namespace framework::services {

// A service under any name, the framework's reserved ones included. The framework's own services
// run on the workers unless they say otherwise.
std::unique_ptr<Service> make_service(std::string name, std::string page_script, ServiceSetup setup,
                                      ServiceHandler handler, CallThread thread = CallThread::worker);

// The services bound to an application identifier (setup would read it from the application).
std::unique_ptr<Service> path_service(std::string identifier);
std::unique_ptr<Service> fs_service(std::string identifier);
std::unique_ptr<Service> opener_service(std::string identifier, Launcher launch = launch_with_default_handler);
// The "app" service with the product name and version it reports.
std::unique_ptr<Service> app_service(std::string name, std::string version);

// A page-given path made absolute and free of "..", "." and symbolic links in its existing part.
// Relative paths are refused: the page always has absolute ones from the path service. For the opener,
// which hands paths on by name; the fs service never resolves links but opens beneath the scope's root.
std::expected<std::filesystem::path, std::string> resolve_checked_path(std::string_view given);

// Whether the scope admits the path: a matching deny entry refuses, then an allow entry admits.
// Entries are {"path": pattern} or a plain pattern text; a pattern may begin with a base-directory
// variable such as "$APPDATA"; "*" matches within one level and "**" any number of levels. The pattern's
// wildcard-free head is its root; a path is compared with it as written and with its links resolved.
// No scope admits nothing.
bool scope_admits_path(const ServiceScope* scope, const std::filesystem::path& resolved,
                       std::string_view identifier);

// A string member of a call's JSON arguments.
std::expected<std::string, std::string> string_argument(const nlohmann::json& args, std::string_view key);
// A string member that names a path: one with a NUL in it is refused, as no file name can hold one.
std::expected<std::string, std::string> path_argument(const nlohmann::json& args, std::string_view key);

// JSON text for an answer; text that is not valid UTF-8 (a file name, say) is replaced, never thrown on.
std::string json_text(const nlohmann::json& value);

// An error answer whose text may hold any bytes (a page-given path, say): never thrown on.
inline Answer error_answer(std::string_view text) {
  return {Answer::Kind::error, json_text(nlohmann::json(std::string(text))), "application/json"};
}

}  // namespace framework::services
