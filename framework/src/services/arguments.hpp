// Reading a service call's JSON arguments and options, each refusal worded for the page.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/result.hpp"

namespace framework::services {

// A string member of a call's JSON arguments.
Result<std::string> string_argument(const nlohmann::json& args, std::string_view key);
// A string member that names a path: one with a NUL in it is refused, as no file name can hold one.
Result<std::string> path_argument(const nlohmann::json& args, std::string_view key);
// A boolean option, or the fallback when it is absent or null; a member of another type is an error
// rather than a guess.
Result<bool> flag_option(const nlohmann::json& options, std::string_view key, bool fallback);
// The "mode" option: a permission number, of which only the permission bits are kept (a page sets no
// set-user-ID, set-group-ID or sticky bit); the fallback when it is absent or null.
Result<unsigned> mode_option(const nlohmann::json& options, unsigned fallback);

}  // namespace framework::services
