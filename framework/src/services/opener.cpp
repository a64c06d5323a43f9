// The "opener" service: hands addresses and files within its scope to the desktop's default handlers.
#include <algorithm>

#include "framework/app.hpp"
#include "framework/glob.hpp"
#include "framework/services.hpp"
#include "framework/url.hpp"
#include "framework/utf8.hpp"
#include "services/internal.hpp"
#include "services/launcher.hpp"
#include "services/platform_paths.hpp"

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

struct OpenerState {
  std::string identifier;
  services::Launcher launch;
};

bool url_admitted(const ServiceScope* scope, const std::string& url) {
  if (scope == nullptr) return false;
  auto matches = [&](const ScopeEntry& entry) {
    if (!entry.is_object()) return false;
    auto it = entry.find("url");
    if (it == entry.end() || !it->is_string()) return false;
    auto glob = GlobPattern::compile(it->get_ref<const std::string&>());
    return glob && glob->matches(url);
  };
  for (const auto& entry : scope->deny)
    if (matches(entry)) return false;
  for (const auto& entry : scope->allow)
    if (matches(entry)) return true;
  return false;
}

// An absolute URL that, with its escapes decoded, is UTF-8 text without NUL; and without blanks or
// control characters, which no serialised URL holds.
bool is_valid_url(const std::string& text) {
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return false;
  if (!Url::parse(text)) return false;
  auto decoded = decode_percent_escapes(text);
  return decoded && !decoded->contains('\0') && decode_utf8_lossy(*decoded) == *decoded;
}

// The page may not pick the program that opens something: that would let it run any program.
std::expected<void, std::string> refuse_named_program(const nlohmann::json& args) {
  if (args.is_object() && args.contains("with") && !args["with"].is_null())
    return std::unexpected("opening with a named program is not supported");
  return {};
}

std::expected<void, std::string> open_url(const ServiceCall& call, const OpenerState& state) {
  auto url = services::string_argument(call.payload.json, "url");
  if (!url) return std::unexpected(url.error());
  if (auto named = refuse_named_program(call.payload.json); !named) return named;
  if (!is_valid_url(*url)) return std::unexpected("invalid url: " + *url);
  if (!url_admitted(call.scope, *url)) return std::unexpected("forbidden url: " + *url);
  return state.launch({services::LaunchTarget::Kind::url, *url});
}

std::expected<fs::path, std::string> admitted_path(const std::string& given, const ServiceCall& call,
                                                    const OpenerState& state) {
  auto resolved = services::resolve_checked_path(given);
  if (!resolved) return std::unexpected(resolved.error());
  if (!services::scope_admits_path(call.scope, *resolved, state.identifier))
    return std::unexpected("forbidden path: " + given);
  return resolved;
}

std::expected<void, std::string> launch_path(const fs::path& path, const OpenerState& state) {
  return state.launch({services::LaunchTarget::Kind::path, services::text_of_path(path)});
}

std::expected<void, std::string> open_path(const ServiceCall& call, const OpenerState& state) {
  auto given = services::string_argument(call.payload.json, "path");
  if (!given) return std::unexpected(given.error());
  if (auto named = refuse_named_program(call.payload.json); !named) return named;
  auto path = admitted_path(*given, call, state);
  if (!path) return std::unexpected(path.error());
  return launch_path(*path, state);
}

// Shows the folder that holds each item; the items themselves are never opened.
std::expected<void, std::string> reveal_item_in_dir(const ServiceCall& call, const OpenerState& state) {
  std::vector<std::string> items;
  const auto& args = call.payload.json;
  if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
    for (const auto& item : args["paths"]) {
      if (!item.is_string()) return std::unexpected("argument `paths` must be an array of strings");
      items.push_back(item.get<std::string>());
    }
  } else {
    auto given = services::string_argument(args, "path");
    if (!given) return std::unexpected(given.error());
    items.push_back(*given);
  }
  std::vector<fs::path> folders;
  for (const auto& item : items) {
    auto path = admitted_path(item, call, state);
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    if (!fs::exists(*path, error)) return std::unexpected("no such item: " + item);
    folders.push_back(path->parent_path());
  }
  for (const auto& folder : folders)
    if (auto opened = launch_path(folder, state); !opened) return opened;
  return {};
}

Answer void_answer(const std::expected<void, std::string>& result) {
  return result ? Answer::json_success("null") : Answer::error_text(result.error());
}

}  // namespace

namespace services {

std::unique_ptr<Service> opener_service(std::string identifier, Launcher launch) {
  auto state = std::make_shared<OpenerState>(OpenerState{std::move(identifier), std::move(launch)});
  return make_service(
      "opener", std::string(opener_page_script),
      [state](Application& app) { state->identifier = app.context().config.identity.identifier; },
      [state](ServiceCall& call) {
        if (call.command == "open_url") {
          call.responder->respond(void_answer(open_url(call, *state)));
        } else if (call.command == "open_path") {
          call.responder->respond(void_answer(open_path(call, *state)));
        } else if (call.command == "reveal_item_in_dir") {
          call.responder->respond(void_answer(reveal_item_in_dir(call, *state)));
        } else {
          return false;
        }
        return true;
      },
      // Why: the desktop's launcher may talk to the session over D-Bus; it stays on the main thread as before.
      CallThread::main);
}

}  // namespace services

std::unique_ptr<Service> opener_service() { return services::opener_service("", services::launch_with_default_handler); }

}  // namespace framework
