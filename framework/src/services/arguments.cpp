// Reading a service call's JSON arguments and options.
#include "services/arguments.hpp"

#include <cstdint>

namespace framework::services {

// Checks run in order: args must be an object, the key must be present, and its value must be a
// string. Each refusal names the key so the page can tell which argument was wrong.
Result<std::string> string_argument(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return fail("the arguments must be a JSON object");
  auto it = args.find(key);
  if (it == args.end()) return fail("missing argument `" + std::string(key) + "`");
  if (!it->is_string()) return fail("argument `" + std::string(key) + "` must be a string");
  return it->get<std::string>();
}

Result<std::string> path_argument(const nlohmann::json& args, std::string_view key) {
  auto text = TRY(string_argument(args, key));
  // string_argument's refusals come first; only then is the whole text searched for an embedded
  // NUL.
  if (text.find('\0') != std::string::npos) return fail("argument `" + std::string(key) + "` contains a NUL character");
  return text;
}

Result<bool> flag_option(const nlohmann::json& options, std::string_view key, bool fallback) {
  // The options object is not checked for being an object here; callers pass one.
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return fail("option `" + std::string(key) + "` must be true or false");
  return it->get<bool>();
}

Result<unsigned> mode_option(const nlohmann::json& options, unsigned fallback) {
  auto it = options.find("mode");
  if (it == options.end() || it->is_null()) return fallback;
  // Negative numbers and fractions fail is_number_unsigned. For example, 0o4755 (2541) passes the
  // range check and comes back as 0o755 (493), with the set-user-ID bit dropped.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 07777)
    return fail("option `mode` must be a permission number from 0 to 0o7777");
  return static_cast<unsigned>(it->get<std::uint64_t>()) & 0777;
}

}  // namespace framework::services
