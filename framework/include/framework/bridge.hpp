// The native side of the page bridge: one request's way from the transport to its one answer.
//
// handle_ipc_request runs the stages in order, each a function with a result type:
//   classify_method → command_name_of → admit_call → route_call → the body read (started on the main thread,
//   services only; the loop runs on while it arrives)
//   → parse_arguments (on the service's worker queue) → the command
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
#include "framework/ipc.hpp"
#include "framework/service.hpp"

namespace framework {

// The script that every page gets before its own scripts: defines window.__nativeBridge.
const std::string& bridge_page_script();

// One request of the bridge scheme as the web view delivered it.
struct IpcRequest {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;  // names in lower case
  BodyReader body;                             // empty for a request without a body
  WebviewHandle caller;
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

// A call that is answered at once with this error text.
struct Refusal {
  std::string text;
};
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
using Admission = std::variant<Refusal, ServiceAdmission, AppAdmission>;

// Decides from the name and the caller alone; the caller's lock on `authority` is held by the bridge.
Admission admit_call(const AccessAuthority& authority, std::string_view name, const WebviewHandle& caller);

// An admitted service call and the service that will run it.
struct ServiceRoute {
  Service* service = nullptr;
  ServiceAdmission admission;
};
using Route = std::variant<Refusal, ServiceRoute, AppAdmission>;

// Finds the service of an admitted call; refuses a service that is missing or surely lacks the command.
Route route_call(Admission admission, std::span<Service* const> services);

using Post = std::function<void(std::function<void()>)>;

// Where the bridge runs work. The defaults run everything at once on the calling thread, for tests.
struct BridgeThreads {
  // Makes one service's queue: work posted to it runs off the main thread, one piece at a time, in order.
  std::function<Post()> make_worker_queue = [] { return Post([](std::function<void()> work) { work(); }); };
  Post post_to_main = [](std::function<void()> work) { work(); };
};

// Queues on the global run time's workers, for the application.
BridgeThreads runtime_bridge_threads(Post post_to_main);

class Bridge {
 public:
  Bridge(const AccessAuthority& authority, std::vector<Service*> services, CommandHandler handler,
         BridgeThreads threads = {});

  // Admits and routes the call on the calling (main) thread; refusals are answered at once, service calls
  // are parsed and run on the service's thread, application commands go to the handler. Never throws
  // anything but a FatalError; a service's or the handler's exception becomes the call's error answer.
  void handle_call(CallRecord call);

 private:
  struct PendingServiceCall;
  void start_service_call(ServiceRoute route, CallRecord call);
  void parse_and_run(const std::shared_ptr<PendingServiceCall>& pending);
  void start_app_command(AppAdmission admission, CallRecord call);

  std::mutex authority_lock_;
  const AccessAuthority& authority_;
  std::vector<Service*> services_;
  CommandHandler handler_;
  BridgeThreads threads_;
  std::map<const Service*, Post> queues_;  // each service's calls are parsed and run in order
};

// The HTTP answer of a call's answer; the page may read it when `allow_origin` is its origin.
HttpResponse answer_to_response(const Answer& answer, std::string_view allow_origin);

// The whole path of one request: decodes it, hands the call to the bridge and finishes the request once,
// on the main loop via `post_to_main`.
void handle_ipc_request(Bridge& bridge, IpcRequest request, const Post& post_to_main);

}  // namespace framework
