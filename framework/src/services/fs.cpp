// The "fs" service: file access for the page, admitted path by path against the service's scope.
#include <memory>

#include "built_service.hpp"
#include "framework/os_error.hpp"
#include "framework/services.hpp"
#include "framework/url.hpp"
#include "services/arguments.hpp"
#include "services/scope.hpp"
#include "services/scoped_open.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;

// The service's state: its scope, compiled once at setup, before any call; calls only read it, so
// several may run at once.
struct FsState {
  // Written only by setup, from the environment's scope and the application identifier.
  services::PathScope scope;
};

// Each refusal carries the page's own text, so an error never shows a normalised form. The
// returned ScopedPath is what every scoped_* operation below takes.
Result<services::ScopedPath> admitted_path(std::string_view given, const FsState& state) {
  using services::forbidden;
  if (given.empty() || given.find('\0') != std::string_view::npos) return fail(forbidden(given));
  auto normal = services::lexically_normal(given);
  if (!normal) return fail(forbidden(given) + " (not an absolute path)");
  auto target = state.scope.admit(*normal);
  if (!target) return fail(forbidden(given));
  return std::move(*target);
}

// Scope refusals quote the page's text, and file-level failures quote the scoped full path. An
// os_error falls through to the generic message built from the action and the system's error text.
std::string failure(std::string_view given, const services::ScopedPath& path, const services::ScopedError& error) {
  using Kind = services::ScopedError::Kind;
  using services::forbidden;
  switch (error.kind) {
    case Kind::symbolic_link: return forbidden(given) + " (a symbolic link is on the way)";
    case Kind::unsafe_name: return forbidden(given) + " (a name that the system would not take as written)";
    case Kind::not_regular_file: return "not a regular file: " + path.full();
    case Kind::other_links: return "has other links: " + path.full();
    case Kind::too_large:
      return "failed to read " + path.full() + ": larger than " + std::to_string(max_read_size) + " bytes";
    case Kind::os_error: break;
  }
  return "failed to " + std::string(error.action) + " " + path.full() + ": " +
         os_error_text(error.os_error);
}

// The answer is scoped_exists' value; only a failure of the check itself becomes an error.
Result<nlohmann::json> fs_exists(const ServiceCall& call, const FsState& state) {
  auto given = TRY(services::path_argument(call.payload.json, "path"));
  auto path = TRY(admitted_path(given, state));
  auto found = services::scoped_exists(path);
  if (!found) return fail(failure(given, path, found.error()));
  return *found;
}

Result<nlohmann::json> fs_mkdir(const ServiceCall& call, const FsState& state) {
  auto given = TRY(services::path_argument(call.payload.json, "path"));
  // This is the default when options are absent, null or not an object; a non-object "options" is
  // ignored rather than refused.
  unsigned mode = 0777;
  if (auto options = call.payload.json.find("options"); options != call.payload.json.end() && options->is_object()) {
    // Creating parents would create directories that nobody checked against the scope.
    if (TRY(services::flag_option(*options, "recursive", false)))
      return fail("recursive directory creation is not supported");
    mode = TRY(services::mode_option(*options, mode));
  }
  auto path = TRY(admitted_path(given, state));
  // Success answers JSON null.
  if (auto made = services::scoped_make_directory(path, mode); !made) return fail(failure(given, path, made.error()));
  return nullptr;
}

// The options header holds JSON text, or text that is not JSON (the page's serialised `undefined`),
// which means the defaults.
Result<services::WriteMode> write_mode(const Payload& payload) {
  // With no usable header, the result is the default WriteMode.
  services::WriteMode mode;
  auto header = payload.headers.find("options");
  if (header == payload.headers.end()) return mode;
  // Parsing without exceptions yields a discarded value instead of throwing on non-JSON text.
  auto parsed = nlohmann::json::parse(header->second, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return mode;
  auto append = services::flag_option(parsed, "append", mode.append);
  auto create = services::flag_option(parsed, "create", mode.create);
  auto create_new = services::flag_option(parsed, "createNew", mode.create_new);
  auto permissions = services::mode_option(parsed, mode.permissions);
  // All four options are read before any is checked. The first failure in the order append,
  // create, createNew is reported, and mode is checked last.
  for (const auto* error : {&append, &create, &create_new})
    if (!*error) return std::unexpected(error->error());
  if (!permissions) return std::unexpected(permissions.error());
  return services::WriteMode{*append, *create, *create_new, *permissions};
}

Result<nlohmann::json> fs_write_text_file(const ServiceCall& call, const FsState& state) {
  // The bytes come as the raw body, so the path travels in a header, percent-encoded. A raw NUL is
  // refused before decoding and an escaped one after it.
  if (!call.payload.raw) return fail("write_text_file takes the file's bytes as the call's body");
  auto header = call.payload.headers.find("path");
  if (header == call.payload.headers.end()) return fail("missing header `path`");
  if (header->second.find('\0') != std::string::npos) return fail("header `path` contains a NUL character");
  auto decoded = decode_percent_escapes(header->second);
  // An escaped NUL would name no file: no name can hold one.
  if (!decoded || decoded->contains('\0')) return fail("header `path` is not a valid percent-encoded path");
  const std::string& given = *decoded;

  // An invalid options header fails the call before the path is checked against the scope.
  auto mode = TRY(write_mode(call.payload));
  auto path = TRY(admitted_path(given, state));
  if (auto written = services::scoped_write_file(path, *call.payload.raw, mode); !written)
    return fail(failure(given, path, written.error()));
  return nullptr;
}

// The content goes back as bytes through Answer::bytes_success, not as JSON text.
Result<std::string> fs_read_text_file(const ServiceCall& call, const FsState& state) {
  auto given = TRY(services::path_argument(call.payload.json, "path"));
  auto path = TRY(admitted_path(given, state));
  auto content = services::scoped_read_file(path);
  if (!content) return fail(failure(given, path, content.error()));
  return std::move(*content);
}

// The value's answer, or the error as it is.
template <typename T, typename ToAnswer>
Result<Answer> answer_of(Result<T> result, ToAnswer to_answer) {
  // An error passes through unchanged; to_answer runs only on a value.
  if (!result) return std::unexpected(std::move(result).error());
  return to_answer(std::move(*result));
}

Answer json_answer(const nlohmann::json& value) { return Answer::json_success(json_text(value)); }

}  // namespace

std::unique_ptr<Service> fs_service() {
  // Setup and handler share this state through the shared_ptr; setup writes the scope once, and
  // handlers only read it.
  auto state = std::make_shared<FsState>();
  return make_service(
      "fs", "",
      [state](const ServiceEnvironment& environment) {
        state->scope = services::PathScope::compile(environment.scope, environment.identifier);
      },
      [state](const ServiceCall& call) -> Result<Answer> {
        if (call.command == "exists") return answer_of(fs_exists(call, *state), json_answer);
        if (call.command == "mkdir") return answer_of(fs_mkdir(call, *state), json_answer);
        if (call.command == "write_text_file") return answer_of(fs_write_text_file(call, *state), json_answer);
        if (call.command == "read_text_file") return answer_of(fs_read_text_file(call, *state), Answer::bytes_success);
        // Any other command gets the error "Command <name> not found".
        return command_not_found(call.command);
      });
}

}  // namespace framework
