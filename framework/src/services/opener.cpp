// The "opener" service: hands addresses and files within its scope to the desktop's default handlers.
#include <algorithm>

#include "built_service.hpp"
#include "framework/services.hpp"
#include "framework/url.hpp"
#include "framework/utf8.hpp"
#include "services/arguments.hpp"
#include "services/platform_paths.hpp"
#include "services/scope.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;

// Opens a link outside the web view when the user asks for a new window (Ctrl or Shift, or a
// "_blank" target) and the link leaves the page for a web, mail or telephone address.
constexpr std::string_view opener_page_script = R"JS((() => {
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    const url = new URL(anchor.href, window.location.href);
    if (url.origin !== window.location.origin && schemes.includes(url.protocol)) {
      event.preventDefault();
      window.__nativeBridge.invoke("plugin:opener|open_url", {url: url.href}).catch((error) => console.error(error));
    }
  });
})();
)JS";

// Set once at setup, before any call.
struct OpenerState {
  services::PathScope paths;
  services::UrlScope urls;
  Launcher launch;
};

// An absolute URL that, with its escapes decoded, is UTF-8 text without NUL; and without blanks or
// control characters, which no serialised URL holds.
bool is_valid_url(const std::string& text) {
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return false;
  if (!Url::parse(text)) return false;
  auto decoded = decode_percent_escapes(text);
  return decoded && !decoded->contains('\0') && decode_utf8_lossy(*decoded) == *decoded;
}

// The page may not pick the program that opens something: that would let it run any program.
Result<void> refuse_named_program(const nlohmann::json& args) {
  if (args.is_object() && args.contains("with") && !args["with"].is_null())
    return fail("opening with a named program is not supported");
  return {};
}

Result<void> open_url(const ServiceCall& call, const OpenerState& state) {
  auto url = TRY(services::string_argument(call.payload.json, "url"));
  TRY(refuse_named_program(call.payload.json));
  if (!is_valid_url(url)) return fail("invalid url: " + url);
  if (!state.urls.admits(url)) return fail("forbidden url: " + url);
  return state.launch({LaunchTarget::Kind::url, url});
}

Result<fs::path> admitted_path(const std::string& given, const OpenerState& state) {
  auto resolved = TRY(services::resolve_checked_path(given));
  if (!state.paths.admits(resolved)) return fail("forbidden path: " + given);
  return resolved;
}

Result<void> launch_path(const fs::path& path, const OpenerState& state) {
  return state.launch({LaunchTarget::Kind::path, services::text_of_path(path)});
}

Result<void> open_path(const ServiceCall& call, const OpenerState& state) {
  auto given = TRY(services::string_argument(call.payload.json, "path"));
  TRY(refuse_named_program(call.payload.json));
  auto path = TRY(admitted_path(given, state));
  return launch_path(path, state);
}

// Shows the folder that holds each item; the items themselves are never opened.
Result<void> reveal_item_in_dir(const ServiceCall& call, const OpenerState& state) {
  std::vector<std::string> items;
  const auto& args = call.payload.json;
  if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
    for (const auto& item : args["paths"]) {
      if (!item.is_string()) return fail("argument `paths` must be an array of strings");
      items.push_back(item.get<std::string>());
    }
  } else {
    items.push_back(TRY(services::string_argument(args, "path")));
  }
  std::vector<fs::path> folders;
  for (const auto& item : items) {
    auto path = TRY(admitted_path(item, state));
    std::error_code error;
    if (!fs::exists(path, error)) return fail("no such item: " + item);
    folders.push_back(path.parent_path());
  }
  for (const auto& folder : folders) TRY(launch_path(folder, state));
  return {};
}

Result<Answer> void_answer(const Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return Answer::json_success("null");
}

}  // namespace

std::unique_ptr<Service> opener_service(Launcher launch) {
  auto state = std::make_shared<OpenerState>(OpenerState{{}, {}, std::move(launch)});
  return make_service(
      "opener", std::string(opener_page_script),
      [state](const ServiceEnvironment& environment) {
        state->paths = services::PathScope::compile(environment.scope, environment.identifier);
        state->urls = services::UrlScope::compile(environment.scope);
      },
      [state](const ServiceCall& call) -> Result<Answer> {
        if (call.command == "open_url") return void_answer(open_url(call, *state));
        if (call.command == "open_path") return void_answer(open_path(call, *state));
        if (call.command == "reveal_item_in_dir") return void_answer(reveal_item_in_dir(call, *state));
        return command_not_found(call.command);
      },
      // Why: the desktop's launcher may talk to the session over D-Bus; it stays on the main thread as before.
      CallThread::main);
}

std::unique_ptr<Service> opener_service() { return opener_service(launch_with_default_handler); }

}  // namespace framework
