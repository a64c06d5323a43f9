// The whole bridge request path: a request of the bridge scheme, as the web view hands it over, through
// decoding and admission under the application's access profile into the real services, in a private home.
//
// Input, as text:
//   [remote ]METHOD URL
//   header-name: value          (any number of lines; names are lower-cased, as the web view hands them)
//   <empty line>
//   body
// "remote " makes the web view's loaded page a remote one instead of the embedded page; whether the caller
// counts as embedded also depends on the request's own Origin header, as in the application. Each "@APPDATA@" becomes the
// application data directory, which is new for every process, so that inputs can reach files in scope.
//
// Every request gets exactly one answer within the deadline, and a JSON answer is valid JSON text.
// The discovery command is answered by a stand-in: the real one would broadcast a probe and wait 3 s.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.hpp"
#include "dispatch.hpp"
#include "framework/bridge.hpp"
#include "framework/origins.hpp"
#include "fuzz/fuzz_support.hpp"
#include "services/internal.hpp"

namespace {

using fuzz_support::fail;
constexpr std::string_view harness = "bridge_fuzz";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view next_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

std::string with_data_dir(std::string_view input, const std::string& data_dir) {
  constexpr std::string_view placeholder = "@APPDATA@";
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = input.find(placeholder, at)) != std::string_view::npos; at = found + placeholder.size())
    out.append(input.substr(at, found - at)).append(data_dir);
  out.append(input.substr(at));
  return out;
}

framework::IpcRequest decode_request(std::string_view input) {
  framework::IpcRequest request;
  std::string_view rest = input;
  std::string_view first = next_line(rest);
  const bool remote = first.starts_with("remote ");
  if (remote) first.remove_prefix(7);
  const std::size_t space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  if (space != std::string_view::npos) request.url = std::string(first.substr(space + 1));
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    request.headers[lower(line.substr(0, colon))] = std::string(value);
  }
  request.body = framework::body_in_memory(std::string(rest));
  const std::string loaded_page = remote ? "https://example.com/" : std::string(framework::app_origin) + "/index.html";
  request.caller = {"main", "main", framework::caller_origin(loaded_page, request.headers)};
  return request;
}

// The services in the order in which the application builder adds them, bound to the application as its
// setup would bind them (that needs a display, which a harness has not).
std::vector<std::unique_ptr<framework::Service>> application_services(const framework::AppContext& context) {
  namespace services = framework::services;
  const std::string& identifier = context.config.identity.identifier;
  auto handles_nothing = [](std::string name) { return services::make_service(std::move(name), "", nullptr, nullptr); };
  std::vector<std::unique_ptr<framework::Service>> list;
  list.push_back(services::path_service(identifier));
  for (const char* name : {"event", "window", "webview"}) list.push_back(handles_nothing(name));
  list.push_back(services::app_service(context.identity.name, context.identity.version.to_string()));
  for (const char* name : {"resources", "image", "menu", "channel"}) list.push_back(handles_nothing(name));
  list.push_back(services::opener_service(identifier));
  list.push_back(services::fs_service(identifier));
  return list;
}

bool stand_in_commands(framework::CallRecord&& call) {
  if (call.command != ravolen::discovery_command_name) return false;
  framework::answer_call(call.caller, call.responder,
                         ravolen::serialize_command_result(ravolen::CommandOutcome("no server answered")),
                         call.command, call.callback_id, call.error_id);
  return true;
}

struct Application {
  framework::AppContext context = ravolen::create_app_context();
  std::vector<std::unique_ptr<framework::Service>> services = application_services(context);
  std::filesystem::path data_dir = fuzz_support::PrivateHome::instance().data_home() / context.config.identity.identifier;
  fuzz_support::MainQueue main_queue;
  // Service calls run on the run time's workers, as in the application.
  framework::Bridge bridge{context.access, routed(), stand_in_commands,
                           framework::runtime_bridge_threads(
                               [&queue = main_queue](std::function<void()> task) { queue.post(std::move(task)); })};

  std::vector<framework::Service*> routed() const {
    std::vector<framework::Service*> list;
    for (const auto& service : services) list.push_back(service.get());
    return list;
  }
};

struct Delivery {
  int answers = 0;
  framework::HttpResponse response;
};

void check_response(const framework::HttpResponse& response) {
  if (response.status == 204) return;  // the preflight answer
  if (response.status == 405) return;  // a method that carries no call
  if (response.status != 200 && response.status != 400) fail(harness, "an answer has an unexpected status");
  const std::string* type = response.header("Content-Type");
  if (type == nullptr) fail(harness, "an answer has no Content-Type");
  if (type->starts_with("application/json") && !fuzz_support::is_json_text(response.body))
    fail(harness, "a JSON answer is not valid JSON text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::PrivateHome::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Application app;
  fuzz_support::PrivateHome::instance().reset(app.data_dir);

  auto delivery = std::make_shared<Delivery>();
  const std::string input = with_data_dir({reinterpret_cast<const char*>(data), size}, app.data_dir.string());
  framework::IpcRequest request = decode_request(input);
  request.finish = [delivery](framework::HttpResponse response) {
    if (++delivery->answers > 1) fail(harness, "a request was answered twice");
    delivery->response = std::move(response);
  };
  framework::handle_ipc_request(app.bridge, std::move(request),
                                [&queue = app.main_queue](std::function<void()> task) { queue.post(std::move(task)); });

  if (!app.main_queue.run_until([&] { return delivery->answers > 0; }, fuzz_support::answer_deadline))
    fail(harness, "a request got no answer in time");
  app.main_queue.drain();
  check_response(delivery->response);
  return 0;
}
