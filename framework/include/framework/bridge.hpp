// The native side of the page bridge: one request's way from the transport to its one answer.
//
// handle_ipc_request runs the stages in order, each a function of its own:
//   caller_origin → classify_method → command_name_of → admit_call → route_call → the body read (started on
//   the main thread, services only; the loop runs on while it arrives)
//   → parse_arguments (on the service's worker queue) → the command → answer_to_response
// and every request, with any bytes in its address, headers or body, gets exactly one answer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/access.hpp"
#include "framework/asset_serving.hpp"
#include "framework/bridge_threads.hpp"
#include "framework/ipc.hpp"
#include "framework/result.hpp"
#include "framework/service.hpp"

namespace framework {

// One request of the bridge scheme, as much of it as the web view knows; the bridge decides the rest.
struct IpcRequest {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;  // names in lower case
  BodyReader body;                             // offered for every request; read only for a routed service call
  std::string window_label;
  std::string webview_label;
  std::string loaded_page;  // the URI of the page the web view has loaded, as the web view reports it
  // Completes the request; must run on the main thread, once.
  std::function<void(HttpResponse)> finish;
};

// The caller as the framework sees it. The embedded page is one that the web view has loaded from the
// application origin AND whose request says it comes from that origin: a frame of another origin inside
// the page sends its own Origin, and a request without one cannot show where it came from.
CallerOrigin caller_origin(std::string_view loaded_page, const std::map<std::string, std::string>& headers);

// Only POST carries a call; OPTIONS is a CORS preflight; anything else is refused with 405.
enum class RequestKind { call, preflight, method_not_allowed };
RequestKind classify_method(std::string_view method);

// The header in which the page script sends the name, percent-encoded. Why: a name in the address would
// lose "." and ".." segments to the URL parser.
inline constexpr std::string_view command_header = "native-command";

// The command name as the page sent it (bytes, not necessarily UTF-8): the percent-decoded
// `command_header`, or else the percent-decoded path of the address.
std::string command_name_of(const IpcRequest& request);

// A "plugin:<service>|<command>" call that the profile grants to the caller.
struct ServiceAdmission {
  std::string service;
  std::string command;
  std::vector<CommandGrant> grants;
};
// An application command from the embedded page.
struct AppAdmission {
  std::optional<std::vector<CommandGrant>> grants;  // only when an application catalogue exists
};
using Admission = std::variant<ServiceAdmission, AppAdmission>;

// Decides from the name and the caller alone; the caller's lock on `authority` is held by the bridge.
// The error is the refusal's text for the page.
Result<Admission> admit_call(const AccessAuthority& authority, std::string_view name, const WebviewHandle& caller);

// An admitted service call and the service that will run it.
struct ServiceRoute {
  Service* service = nullptr;
  ServiceAdmission admission;
  const ServiceScope* scope = nullptr;
};
using Route = std::variant<ServiceRoute, AppAdmission>;

// Finds the service of an admitted call; refuses a service that is missing or surely lacks the command.
Result<Route> route_call(Admission admission, std::span<Service* const> services, const AccessAuthority& authority);

class Bridge {
 public:
  Bridge(const AccessAuthority& authority, std::vector<Service*> services, CommandHandler handler,
         BridgeThreads threads = {});

  // Admits and routes the call on the calling (main) thread; refusals are answered at once, service calls
  // are parsed and run on the service's thread, application commands go to the handler. Never throws
  // anything but a FatalError; a service's or the handler's exception becomes the call's error answer.
  void handle_call(CallRecord call);

 private:
  Result<Route> admit_and_route(const CallRecord& call);
  void start_service_call(ServiceRoute route, CallRecord call);
  void parse_and_run(std::shared_ptr<ServiceRoute> route, std::shared_ptr<CallRecord> call, std::string body);
  void start_app_command(AppAdmission admission, CallRecord call);

  std::mutex authority_lock_;
  const AccessAuthority& authority_;
  std::vector<Service*> services_;
  CommandHandler handler_;
  BridgeThreads threads_;
  std::map<const Service*, TaskPoster> queues_;  // each service's calls are parsed and run in order
};

// The HTTP answer of a call's answer; the page may read it when `allow_origin` is its origin.
HttpResponse answer_to_response(const Answer& answer, std::string_view allow_origin);

// The whole path of one request: works out its caller, decodes it, hands the call to the bridge and
// finishes the request once, on the main loop via `post_to_main`.
void handle_ipc_request(Bridge& bridge, IpcRequest request, const TaskPoster& post_to_main);

}  // namespace framework
