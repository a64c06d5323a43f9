// The native side of the page bridge: the stages of a request's way, from its transport to its one answer.
#include "framework/bridge.hpp"

#include <atomic>
#include <charconv>
#include <memory>

#include <asio/post.hpp>

#include "framework/fatal.hpp"
#include "framework/origins.hpp"
#include "framework/runtime.hpp"
#include "framework/url.hpp"
#include "framework/utf8.hpp"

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
    const encoded = encodeURIComponent(name);
    headers.set("Content-Type", raw ? "application/octet-stream" : "application/json");
    headers.set("Native-Command", encoded);
    headers.set("Native-Callback", String(nextId++));
    headers.set("Native-Error", String(nextId++));
    const response = await fetch("ipc://localhost/" + encoded, {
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

std::uint32_t header_number(const std::map<std::string, std::string>& headers, const std::string& name) {
  auto it = headers.find(name);
  std::uint32_t value = 0;
  if (it != headers.end()) std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  return value;
}

void refuse(const CallRecord& call, std::string_view text) {
  answer_call(call.caller, call.responder, Answer::error_text(text), call.command, call.callback_id, call.error_id);
}

std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Runs a command's handler. Any exception becomes the call's error answer; a fatal error still ends
// the main loop when it is raised there (it was reported where it was raised).
template <typename F>
void answer_on_exception(CallThread where, const std::shared_ptr<Responder>& responder, std::string_view command,
                         F&& run) {
  try {
    run();
  } catch (const FatalError&) {
    if (where == CallThread::main) throw;
    if (responder) responder->respond(Answer::error_text("Command " + std::string(command) + " failed"));
  } catch (...) {
    std::string text = "Command " + std::string(command) + " failed: " + exception_text(std::current_exception());
    if (responder) responder->respond(Answer::error_text(text));
  }
}

// Runs the routed service's handler for one call; a command it does not take is answered not found.
void run_service(ServiceRoute& route, Payload payload, const WebviewHandle& caller,
                 const std::shared_ptr<Responder>& responder, CallThread thread) {
  const std::string& command = route.admission.command;
  answer_on_exception(thread, responder, command, [&] {
    ServiceCall call{command, std::move(payload), std::move(route.admission.grants), route.scope, caller, responder};
    if (!route.service->handle(call)) responder->respond(Answer::error_text("Command " + command + " not found"));
  });
}

// The arguments as JSON, building no array or object deeper than the limit.
class BoundedJsonBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  explicit BoundedJsonBuilder(nlohmann::json& root) : json_sax_dom_parser(root, false) {}
  bool start_object(std::size_t elements) { return deeper() && json_sax_dom_parser::start_object(elements); }
  bool start_array(std::size_t elements) { return deeper() && json_sax_dom_parser::start_array(elements); }
  bool end_object() { return --depth_, json_sax_dom_parser::end_object(); }
  bool end_array() { return --depth_, json_sax_dom_parser::end_array(); }
  bool too_deep() const { return too_deep_; }

 private:
  bool deeper() {
    too_deep_ = ++depth_ > argument_nesting_limit;
    return !too_deep_;
  }
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

const std::string& bridge_page_script() {
  static const std::string script(page_script_text);
  return script;
}

Answer Answer::error(const nlohmann::json& value) noexcept {
  try {
    // Strings inside compound values are replaced by the library's own rule; text goes through error_text.
    return {Kind::error, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json"};
  } catch (...) {
    return {Kind::error, R"("the error could not be written")", "application/json"};
  }
}

Answer Answer::error_text(std::string_view text) noexcept {
  try {
    return {Kind::error, nlohmann::json(decode_utf8_lossy(text)).dump(), "application/json"};
  } catch (...) {
    return {Kind::error, R"("the error could not be written")", "application/json"};
  }
}

Responder::~Responder() {
  if (deliver_ && *deliver_) {
    try {
      (*deliver_)(Answer::error_text(unanswered_text));
    } catch (...) {
      // A destructor reports nothing further; the answer could not be delivered.
    }
  }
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

std::expected<Payload, std::string> parse_arguments(const CallArguments& arguments) {
  Payload payload;
  auto type = arguments.headers.find("content-type");
  if (type != arguments.headers.end() && type->second.starts_with("application/octet-stream")) {
    payload.raw = std::vector<std::uint8_t>(arguments.body.begin(), arguments.body.end());
    payload.headers = arguments.headers;
    return payload;
  }
  if (arguments.body.empty()) return payload;
  nlohmann::json parsed;
  BoundedJsonBuilder builder(parsed);
  if (!nlohmann::json::sax_parse(arguments.body, &builder)) {
    if (builder.too_deep())
      return std::unexpected("the call's arguments nest deeper than " + std::to_string(argument_nesting_limit) +
                             " arrays or objects");
    return std::unexpected(std::string("invalid JSON in the call's arguments"));
  }
  payload.json = std::move(parsed);
  return payload;
}

namespace {

bool is_app_page(std::string_view uri) {
  return uri == app_origin || (uri.starts_with(app_origin) && uri.size() > app_origin.size() &&
                               std::string_view("/?#").find(uri[app_origin.size()]) != std::string_view::npos);
}

}  // namespace

CallerOrigin caller_origin(std::string_view loaded_page, const std::map<std::string, std::string>& headers) {
  auto origin = headers.find("origin");
  if (origin == headers.end()) return CallerOrigin{false, std::string(loaded_page)};
  if (origin->second != app_origin) return CallerOrigin{false, origin->second};
  return CallerOrigin{is_app_page(loaded_page), std::string(loaded_page)};
}

RequestKind classify_method(std::string_view method) {
  if (method == "POST") return RequestKind::call;
  if (method == "OPTIONS") return RequestKind::preflight;
  return RequestKind::method_not_allowed;
}

std::string command_name_of(const IpcRequest& request) {
  if (auto header = request.headers.find(std::string(command_header)); header != request.headers.end())
    return decode_percent_escapes_leniently(header->second);
  std::string_view path = request.url;
  if (path.starts_with(ipc_origin)) path.remove_prefix(ipc_origin.size());
  if (path.starts_with('/')) path.remove_prefix(1);
  return decode_percent_escapes_leniently(path.substr(0, path.find_first_of("?#")));
}

Admission admit_call(const AccessAuthority& authority, std::string_view name, const WebviewHandle& caller) {
  auto grants = authority.find_grants(name, caller.window_label, caller.webview_label, caller.origin);
  const std::string not_allowed = "Command " + std::string(name) + " not allowed by ACL";
  if (name.starts_with(plugin_prefix)) {
    if (!grants) return Refusal{not_allowed};
    std::string_view rest = name.substr(plugin_prefix.size());
    std::string_view service = rest.substr(0, rest.find('|'));
    std::string_view command;
    if (auto bar = rest.find('|'); bar != std::string_view::npos) {
      command = rest.substr(bar + 1);
      command = command.substr(0, command.find('|'));
    }
    return ServiceAdmission{std::string(service), std::string(command), std::move(*grants)};
  }
  // The application's own commands need no grant, but serve the embedded page alone.
  const bool has_app_catalogue = authority.has_app_catalogue();
  if (!caller.origin.embedded || (has_app_catalogue && !grants)) return Refusal{not_allowed};
  return AppAdmission{has_app_catalogue ? std::move(grants) : std::nullopt};
}

Route route_call(Admission admission, std::span<Service* const> services, const AccessAuthority& authority) {
  if (auto* refusal = std::get_if<Refusal>(&admission)) return std::move(*refusal);
  if (auto* app = std::get_if<AppAdmission>(&admission)) return std::move(*app);
  auto& call = std::get<ServiceAdmission>(admission);
  Service* service = nullptr;
  for (Service* candidate : services) {
    if (candidate->name() != call.service) continue;
    service = candidate;
    break;
  }
  if (service == nullptr) return Refusal{"plugin " + call.service + " not found"};
  if (!service->may_handle(call.command)) return Refusal{"Command " + call.command + " not found"};
  const ServiceScope* scope = authority.service_scope(call.service);
  return ServiceRoute{service, std::move(call), scope};
}

BridgeThreads runtime_bridge_threads(Post post_to_main) {
  BridgeThreads threads;
  threads.make_worker_queue = [] {
    // One context of the run time per queue, taken with the first call: its one thread keeps the order.
    // Posted to from the routing thread alone, as the bridge does.
    auto context = std::make_shared<asio::io_context*>(nullptr);
    return Post([context](std::function<void()> work) {
      if (*context == nullptr) *context = &next_worker_context();
      // The worker's error boundary: an exception that left a call's own boundary must not end the worker.
      asio::post(**context, [work = std::move(work)] {
        try {
          work();
        } catch (...) {
          report_escaped_exception(std::current_exception());
        }
      });
    });
  };
  threads.post_to_main = std::move(post_to_main);
  return threads;
}

Bridge::Bridge(const AccessAuthority& authority, std::vector<Service*> services, CommandHandler handler,
               BridgeThreads threads)
    : authority_(authority), services_(std::move(services)), handler_(std::move(handler)), threads_(std::move(threads)) {
  for (Service* service : services_) queues_[service] = threads_.make_worker_queue();
}

void Bridge::handle_call(CallRecord call) {
  // Kept aside: the stages below take the record over.
  const std::shared_ptr<Responder> responder = call.responder;
  const std::string name = call.command;
  answer_on_exception(CallThread::main, responder, name, [&] {
    Admission admission;
    {
      std::lock_guard lock(authority_lock_);
      admission = admit_call(authority_, call.command, call.caller);
    }
    Route route = route_call(std::move(admission), services_, authority_);
    if (auto* refusal = std::get_if<Refusal>(&route)) return refuse(call, refusal->text);
    if (auto* service = std::get_if<ServiceRoute>(&route)) return start_service_call(std::move(*service), std::move(call));
    start_app_command(std::get<AppAdmission>(std::move(route)), std::move(call));
  });
}

// A service call between the main thread and the service's thread.
struct Bridge::PendingServiceCall {
  ServiceRoute route;
  CallArguments arguments;
  WebviewHandle caller;
  std::shared_ptr<Responder> responder;
};

void Bridge::start_service_call(ServiceRoute route, CallRecord call) {
  Service* service = route.service;
  // Why: a handler that reads no arguments answers at once; a hop to a worker and back would only
  // add two thread wake-ups, and its body need not be read at all.
  if (service->call_thread() == CallThread::main_without_arguments)
    return run_service(route, Payload{}, call.caller, call.responder, CallThread::main);
  auto pending = std::make_shared<PendingServiceCall>(PendingServiceCall{
      std::move(route), CallArguments{{}, std::move(call.headers)}, std::move(call.caller), std::move(call.responder)});
  if (!call.body) return queues_.at(service)([this, pending] { parse_and_run(pending); });
  // Why: the body is read only now, so that a refused call never costs a copy of it; it arrives later,
  // while the main loop answers other calls, and only then goes to the service's queue.
  call.body([this, pending, service](BodyResult body) {
    if (!body)
      return pending->responder->respond(Answer::error_text("the call's body could not be read: " + body.error()));
    pending->arguments.body = std::move(*body);
    queues_.at(service)([this, pending] { parse_and_run(pending); });
  });
}

// On the service's queue: the arguments are parsed here, never on the main thread.
void Bridge::parse_and_run(const std::shared_ptr<PendingServiceCall>& pending) {
  const std::string& command = pending->route.admission.command;
  std::expected<Payload, std::string> payload = std::unexpected(std::string("the arguments could not be read"));
  answer_on_exception(CallThread::worker, pending->responder, command,
                      [&] { payload = parse_arguments(pending->arguments); });
  pending->arguments = {};  // the body is not needed any more
  if (!payload) return pending->responder->respond(Answer::error_text(payload.error()));
  auto parsed = std::make_shared<Payload>(std::move(*payload));
  const CallThread thread = pending->route.service->call_thread();
  auto run = [pending, parsed, thread] {
    run_service(pending->route, std::move(*parsed), pending->caller, pending->responder, thread);
  };
  if (thread == CallThread::worker) return run();
  threads_.post_to_main(std::move(run));
}

void Bridge::start_app_command(AppAdmission admission, CallRecord call) {
  call.grants = std::move(admission.grants);
  // The handler takes the record; what is needed to answer a refusal is kept aside.
  const WebviewHandle caller = call.caller;
  const std::shared_ptr<Responder> responder = call.responder;
  const std::string name = call.command;
  const std::uint32_t callback_id = call.callback_id;
  const std::uint32_t error_id = call.error_id;
  bool taken = false;
  answer_on_exception(CallThread::main, responder, name, [&] { taken = handler_ && handler_(std::move(call)); });
  if (!taken)
    answer_call(caller, responder, Answer::error_text("Command " + name + " not found"), name, callback_id, error_id);
}

HttpResponse answer_to_response(const Answer& answer, std::string_view allow_origin) {
  HttpResponse response;
  response.status = answer.kind == Answer::Kind::success ? 200 : 400;
  response.headers = {{"Access-Control-Allow-Origin", std::string(allow_origin)},
                      {"Content-Type", answer.content_type}};
  response.body = answer.body;
  return response;
}

void handle_ipc_request(Bridge& bridge, IpcRequest request, const Post& post_to_main) {
  const std::string allow_origin = request.caller.origin.embedded ? std::string(app_origin) : "*";
  // Finishes the request once; later attempts (after an exception, say) are dropped.
  struct Finish {
    std::atomic<bool> done = false;
    std::function<void(HttpResponse)> finish;
  };
  auto finish = std::make_shared<Finish>();
  finish->finish = std::move(request.finish);
  auto complete = [post_to_main, finish](HttpResponse response) {
    if (finish->done.exchange(true)) return;
    post_to_main([finish, response = std::move(response)]() mutable { finish->finish(std::move(response)); });
  };

  try {
    switch (classify_method(request.method)) {
      case RequestKind::preflight:
        return complete({204,
                         {{"Access-Control-Allow-Origin", allow_origin},
                          {"Access-Control-Allow-Methods", "POST"},
                          {"Access-Control-Allow-Headers", "*"}},
                         {}});
      case RequestKind::method_not_allowed: {
        HttpResponse refused = answer_to_response(Answer::error_text("the bridge takes calls only as POST requests"),
                                                  allow_origin);
        refused.status = 405;
        refused.headers.emplace_back("Allow", "POST, OPTIONS");
        return complete(std::move(refused));
      }
      case RequestKind::call:
        break;
    }

    CallRecord call;
    call.command = command_name_of(request);
    call.caller = std::move(request.caller);
    call.callback_id = header_number(request.headers, "native-callback");
    call.error_id = header_number(request.headers, "native-error");
    call.headers = std::move(request.headers);
    call.body = std::move(request.body);
    call.responder = std::make_shared<Responder>(
        [complete, allow_origin](const Answer& answer) { complete(answer_to_response(answer, allow_origin)); });
    bridge.handle_call(std::move(call));
  } catch (const FatalError&) {
    throw;
  } catch (...) {
    complete(answer_to_response(Answer::error_text("the bridge could not take the call"), allow_origin));
  }
}

}  // namespace framework
