// The native side of the page bridge: the stages of a request's way, from its transport to its one answer.
#include "framework/bridge.hpp"

#include <atomic>
#include <charconv>
#include <memory>

#include "call_arguments.hpp"
#include "framework/fatal.hpp"
#include "framework/origins.hpp"
#include "framework/url.hpp"

namespace framework {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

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

// The error boundary of a call: runs a stage, and any exception becomes the call's error answer; a fatal
// error still ends the main loop when it is raised there (it was reported where it was raised).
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
    auto answer = route.service->handle(ServiceCall{command, std::move(payload), std::move(route.admission.grants), caller});
    responder->respond(answer ? std::move(*answer) : Answer::error_text(answer.error().text));
  });
}

// The call a request carries, from the caller worked out before.
CallRecord call_of(IpcRequest request, WebviewHandle caller) {
  CallRecord call;
  call.command = command_name_of(request);
  call.caller = std::move(caller);
  call.callback_id = header_number(request.headers, "native-callback");
  call.error_id = header_number(request.headers, "native-error");
  call.headers = std::move(request.headers);
  call.body = std::move(request.body);
  return call;
}

HttpResponse preflight_response(const std::string& allow_origin) {
  return {204,
          {{"Access-Control-Allow-Origin", allow_origin},
           {"Access-Control-Allow-Methods", "POST"},
           {"Access-Control-Allow-Headers", "*"}},
          {}};
}

HttpResponse method_refused_response(const std::string& allow_origin) {
  HttpResponse refused =
      answer_to_response(Answer::error_text("the bridge takes calls only as POST requests"), allow_origin);
  refused.status = 405;
  refused.headers.emplace_back("Allow", "POST, OPTIONS");
  return refused;
}

}  // namespace

CallerOrigin caller_origin(std::string_view loaded_page, const std::map<std::string, std::string>& headers) {
  auto origin = headers.find("origin");
  if (origin == headers.end()) return CallerOrigin{false, std::string(loaded_page)};
  if (origin->second != app_origin) return CallerOrigin{false, origin->second};
  return CallerOrigin{is_app_address(loaded_page), std::string(loaded_page)};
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

Result<Admission> admit_call(const AccessAuthority& authority, std::string_view name, const WebviewHandle& caller) {
  auto grants = authority.find_grants(name, caller.window_label, caller.webview_label, caller.origin);
  auto not_allowed = [name] { return fail("Command " + std::string(name) + " not allowed by ACL"); };
  if (name.starts_with(plugin_prefix)) {
    if (!grants) return not_allowed();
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
  if (!caller.origin.embedded || (has_app_catalogue && !grants)) return not_allowed();
  return AppAdmission{has_app_catalogue ? std::move(grants) : std::nullopt};
}

Result<Route> route_call(Admission admission, std::span<Service* const> services) {
  if (auto* app = std::get_if<AppAdmission>(&admission)) return std::move(*app);
  auto& call = std::get<ServiceAdmission>(admission);
  Service* service = nullptr;
  for (Service* candidate : services) {
    if (candidate->name() != call.service) continue;
    service = candidate;
    break;
  }
  if (service == nullptr) return fail("plugin " + call.service + " not found");
  if (!service->may_handle(call.command)) return fail("Command " + call.command + " not found");
  return ServiceRoute{service, std::move(call)};
}

Bridge::Bridge(const AccessAuthority& authority, std::vector<Service*> services, CommandHandler handler,
               BridgeThreads threads)
    : authority_(authority), services_(std::move(services)), handler_(std::move(handler)), threads_(std::move(threads)) {
  for (Service* service : services_) queues_[service] = threads_.make_worker_queue();
}

Result<Route> Bridge::admit_and_route(const CallRecord& call) {
  Admission admission;
  {
    std::lock_guard lock(authority_lock_);
    admission = TRY(admit_call(authority_, call.command, call.caller));
  }
  return route_call(std::move(admission), services_);
}

void Bridge::handle_call(CallRecord call) {
  // Kept aside: the stages below take the record over.
  const std::shared_ptr<Responder> responder = call.responder;
  const std::string name = call.command;
  answer_on_exception(CallThread::main, responder, name, [&] {
    Result<Route> route = admit_and_route(call);
    if (!route) return refuse(call, route.error().text);
    if (auto* service = std::get_if<ServiceRoute>(&*route))
      return start_service_call(std::move(*service), std::move(call));
    start_app_command(std::get<AppAdmission>(std::move(*route)), std::move(call));
  });
}

void Bridge::start_service_call(ServiceRoute route, CallRecord call) {
  Service* service = route.service;
  // Why: a handler that reads no arguments answers at once; a hop to a worker and back would only
  // add two thread wake-ups, and its body need not be read at all.
  if (service->call_thread() == CallThread::main_without_arguments)
    return run_service(route, Payload{}, call.caller, call.responder, CallThread::main);
  // Shared between the main thread and the service's queue until the call is answered.
  auto routed = std::make_shared<ServiceRoute>(std::move(route));
  BodyReader read_body = std::move(call.body);
  auto shared_call = std::make_shared<CallRecord>(std::move(call));
  auto queue = [this, service, routed, shared_call](std::string body) {
    queues_.at(service)([this, routed, shared_call, body = std::move(body)]() mutable {
      parse_and_run(routed, shared_call, std::move(body));
    });
  };
  if (!read_body) return queue({});
  // Why: the body is read only now, so that a refused call never costs a copy of it; it arrives later,
  // while the main loop answers other calls, and only then goes to the service's queue.
  read_body([queue, shared_call](BodyResult body) {
    if (!body)
      return shared_call->responder->respond(Answer::error_text("the call's body could not be read: " + body.error().text));
    queue(std::move(*body));
  });
}

// On the service's queue: the arguments are parsed here, never on the main thread.
void Bridge::parse_and_run(std::shared_ptr<ServiceRoute> route, std::shared_ptr<CallRecord> call, std::string body) {
  const std::string& command = route->admission.command;
  Result<Payload> payload = fail("the arguments could not be read");
  answer_on_exception(CallThread::worker, call->responder, command, [&] {
    // Taken over here so that the body is freed before the command runs.
    const std::string arguments = std::move(body);
    payload = parse_arguments(arguments, call->headers);
  });
  if (!payload) return call->responder->respond(Answer::error_text(payload.error().text));
  auto parsed = std::make_shared<Payload>(std::move(*payload));
  const CallThread thread = route->service->call_thread();
  auto run = [route, call, parsed, thread] {
    run_service(*route, std::move(*parsed), call->caller, call->responder, thread);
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
    answer_call(caller, responder, Answer::error_text(command_not_found(name).error().text), name, callback_id,
                error_id);
}

HttpResponse answer_to_response(const Answer& answer, std::string_view allow_origin) {
  HttpResponse response;
  response.status = answer.kind == Answer::Kind::success ? 200 : 400;
  response.headers = {{"Access-Control-Allow-Origin", std::string(allow_origin)},
                      {"Content-Type", answer.content_type}};
  response.body = answer.body;
  return response;
}

void handle_ipc_request(Bridge& bridge, IpcRequest request, const TaskPoster& post_to_main) {
  // The caller comes first: every answer, a refusal too, says which origin may read it.
  WebviewHandle caller{std::move(request.window_label), std::move(request.webview_label),
                       caller_origin(request.loaded_page, request.headers)};
  const std::string allow_origin = caller.origin.embedded ? std::string(app_origin) : "*";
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
        return complete(preflight_response(allow_origin));
      case RequestKind::method_not_allowed:
        return complete(method_refused_response(allow_origin));
      case RequestKind::call:
        break;
    }
    CallRecord call = call_of(std::move(request), std::move(caller));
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
