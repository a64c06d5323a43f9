// The native side of the page bridge: admission, routing, and the answer of each call.
#include "framework/bridge.hpp"

#include <charconv>

#include "bridge_transport.hpp"
#include "framework/origins.hpp"

namespace framework {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// Defines window.__nativeBridge: calls travel as POST requests of the bridge scheme.
constexpr std::string_view page_script_text = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, "__nativeBridge")) return;
  let nextId = 1;
  async function decode(response) {
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/json")) return response.json();
    if (type.startsWith("application/octet-stream")) return response.arrayBuffer();
    return response.text();
  }
  async function invoke(name, args = {}, options) {
    const headers = new Headers((options && options.headers) || {});
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    headers.set("Content-Type", raw ? "application/octet-stream" : "application/json");
    headers.set("Native-Callback", String(nextId++));
    headers.set("Native-Error", String(nextId++));
    const response = await fetch("ipc://localhost/" + encodeURIComponent(name), {
      method: "POST",
      headers,
      body: raw ? args : JSON.stringify(args),
    });
    const value = await decode(response);
    if (response.ok) return value;
    throw value;
  }
  Object.defineProperty(window, "__nativeBridge", {value: {invoke}, enumerable: false, configurable: false, writable: false});
})();
)JS";

void refuse(CallRecord& call, std::string text) {
  answer_call(call.caller, call.responder, Answer::error_text(text), call.command, call.callback_id, call.error_id);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      out.push_back(static_cast<char>(value));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::uint32_t header_number(const std::map<std::string, std::string>& headers, const std::string& name) {
  auto it = headers.find(name);
  std::uint32_t value = 0;
  if (it != headers.end()) std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  return value;
}

}  // namespace

const std::string& bridge_page_script() {
  static const std::string script(page_script_text);
  return script;
}

void Responder::respond(Answer answer) {
  std::optional<std::function<void(Answer)>> deliver;
  {
    std::lock_guard lock(mutex_);
    deliver.swap(deliver_);
  }
  if (deliver && *deliver) (*deliver)(std::move(answer));
}

void answer_call(const WebviewHandle&, const std::shared_ptr<Responder>& responder, Answer answer, std::string_view,
                 std::uint32_t, std::uint32_t) {
  if (responder) responder->respond(std::move(answer));
}

Bridge::Bridge(const AccessAuthority& authority, std::vector<Service*> services, CommandHandler handler)
    : authority_(authority), services_(std::move(services)), handler_(std::move(handler)) {}

Service* Bridge::find_service(std::string_view name) const {
  for (Service* service : services_)
    if (service->name() == name) return service;
  return nullptr;
}

void Bridge::handle_call(CallRecord call) {
  std::optional<std::vector<CommandGrant>> grants;
  bool has_app_catalogue = false;
  {
    std::lock_guard lock(authority_lock_);
    grants = authority_.find_grants(call.command, call.caller.window_label, call.caller.webview_label,
                                    call.caller.origin);
    has_app_catalogue = authority_.has_app_catalogue();
  }

  std::string_view name = call.command;
  if (name.starts_with(plugin_prefix)) {
    std::string_view rest = name.substr(plugin_prefix.size());
    std::string_view service_name = rest.substr(0, rest.find('|'));
    std::string_view command;
    if (auto bar = rest.find('|'); bar != std::string_view::npos) {
      command = rest.substr(bar + 1);
      command = command.substr(0, command.find('|'));
    }
    if (!grants) return refuse(call, "Command " + call.command + " not allowed by ACL");
    Service* service = find_service(service_name);
    if (service == nullptr) return refuse(call, "plugin " + std::string(service_name) + " not found");
    ServiceCall service_call{std::string(command), std::move(call.payload), std::move(*grants),
                             authority_.service_scope(service_name), call.caller, call.responder};
    if (!service->handle(service_call)) refuse(call, "Command " + std::string(command) + " not found");
    return;
  }

  // The application's own commands need no grant, but serve the embedded page alone.
  if (!call.caller.origin.embedded || (has_app_catalogue && !grants))
    return refuse(call, "Command " + call.command + " not allowed by ACL");
  call.grants = has_app_catalogue ? std::move(grants) : std::nullopt;
  std::string command_name = call.command;
  auto caller = call.caller;
  auto responder = call.responder;
  auto callback_id = call.callback_id;
  auto error_id = call.error_id;
  if (!handler_ || !handler_(std::move(call)))
    answer_call(caller, responder, Answer::error_text("Command " + command_name + " not found"), command_name,
                callback_id, error_id);
}

HttpResponse answer_to_response(const Answer& answer, std::string_view allow_origin) {
  HttpResponse response;
  response.status = answer.kind == Answer::Kind::success ? 200 : 400;
  response.headers = {{"Access-Control-Allow-Origin", std::string(allow_origin)},
                      {"Content-Type", answer.content_type}};
  response.body = answer.body;
  return response;
}

void handle_ipc_request(Bridge& bridge, IpcRequest request, const PostToMain& post) {
  std::string allow_origin = request.caller.origin.embedded ? std::string(app_origin) : "*";
  auto finish = std::make_shared<std::function<void(HttpResponse)>>(std::move(request.finish));
  auto complete = [post, finish, allow_origin](const Answer& answer) {
    HttpResponse response = answer_to_response(answer, allow_origin);
    post([finish, response = std::move(response)]() mutable { (*finish)(std::move(response)); });
  };

  if (request.method == "OPTIONS") {  // a CORS preflight carries no call
    HttpResponse preflight{204, {{"Access-Control-Allow-Origin", allow_origin},
                                 {"Access-Control-Allow-Methods", "POST"},
                                 {"Access-Control-Allow-Headers", "*"}}, {}};
    return post([finish, preflight]() { (*finish)(preflight); });
  }

  CallRecord call;
  std::string_view path = request.url;
  if (path.starts_with(ipc_origin)) path.remove_prefix(ipc_origin.size());
  if (path.starts_with('/')) path.remove_prefix(1);
  path = path.substr(0, path.find_first_of("?#"));
  call.command = percent_decode(path);
  call.caller = request.caller;
  call.responder = std::make_shared<Responder>(complete);
  call.callback_id = header_number(request.headers, "native-callback");
  call.error_id = header_number(request.headers, "native-error");

  auto type = request.headers.find("content-type");
  if (type != request.headers.end() && type->second.starts_with("application/octet-stream")) {
    call.payload.raw = std::vector<std::uint8_t>(request.body.begin(), request.body.end());
    call.payload.headers = request.headers;
  } else if (!request.body.empty()) {
    auto parsed = nlohmann::json::parse(request.body, nullptr, false);
    if (parsed.is_discarded()) return complete(Answer::error_text("invalid JSON in the call's arguments"));
    call.payload.json = std::move(parsed);
  }
  bridge.handle_call(std::move(call));
}

}  // namespace framework
