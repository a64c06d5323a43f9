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
// Every request gets exactly one answer within the deadline, and a JSON answer is valid JSON text. A caller
// that is not the embedded page gets nothing but the refusal. Nothing outside the application data
// directory changes: the home's other entries, and a canary file and directory beside that directory,
// are compared after every input with how they were before the first.
// The services and the bridge come from the application's own builder, set up without a window. The
// discovery command is answered by a stand-in: the real one would broadcast a probe and wait 3 s.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app_context.hpp"
#include "dispatch.hpp"
#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/headless.hpp"
#include "framework/origins.hpp"
#include "framework/url.hpp"
#include "fuzz/fuzz_support.hpp"
#include "startup.hpp"

namespace {

using fuzz_support::fail;
constexpr std::string_view harness = "bridge_fuzz";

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

struct DecodedRequest {
  framework::IpcRequest request;
  // Decided here from the input alone, not by the bridge: the embedded page is the loaded app page
  // whose request carries the app origin.
  bool embedded_caller = false;
};

DecodedRequest decode_request(std::string_view input) {
  DecodedRequest decoded;
  framework::IpcRequest& request = decoded.request;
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
    request.headers[framework::ascii_lower(line.substr(0, colon))] = std::string(value);
  }
  request.body = framework::body_in_memory(std::string(rest));
  request.window_label = request.webview_label = "main";
  request.loaded_page = remote ? "https://example.com/" : std::string(framework::app_origin) + "/index.html";
  const auto origin = request.headers.find("origin");
  decoded.embedded_caller = !remote && origin != request.headers.end() && origin->second == framework::app_origin;
  return decoded;
}

// The application's command handler, with a stand-in for the discovery command.
bool stand_in_commands(framework::CallRecord&& call) {
  if (call.command != ravolen::discovery_command_name) return ravolen::dispatch_command(std::move(call));
  framework::answer_call(call.caller, call.responder,
                         ravolen::serialize_command_result(ravolen::CommandOutcome("no server answered")),
                         call.command, call.callback_id, call.error_id);
  return true;
}

// What can be seen of each entry below a directory: kind, permissions, size, modification time, link target.
using Snapshot = std::map<std::string, std::tuple<int, unsigned, long long, long long, std::string>>;

void take_snapshot(const std::filesystem::path& dir, const std::filesystem::path& skipped, Snapshot& out) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path entry = it->path();
    if (entry == skipped) continue;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) continue;
    const bool is_dir = S_ISDIR(info.st_mode);
    std::error_code ignored;
    const std::string target = S_ISLNK(info.st_mode) ? std::filesystem::read_symlink(entry, ignored).string() : "";
    // A directory's own times change with its entries, which are listed themselves.
    const long long size = is_dir ? 0 : static_cast<long long>(info.st_size);
    const long long mtime = is_dir ? 0 : info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    out[entry.string()] = {static_cast<int>(info.st_mode & S_IFMT), info.st_mode & 07777u, size, mtime, target};
    if (is_dir) take_snapshot(entry, skipped, out);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The home outside the application data directory, with a canary file and directory beside it.
class Confinement {
 public:
  explicit Confinement(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
    const std::filesystem::path beside = data_dir_.parent_path();
    std::filesystem::create_directories(beside / canary_dir_name);
    std::ofstream(beside / canary_file_name) << canary_text;
    std::ofstream(beside / canary_dir_name / "inside") << canary_text;
    take_snapshot(fuzz_support::PrivateHome::instance().root(), data_dir_, before_);
  }

  void check() const {
    const std::filesystem::path beside = data_dir_.parent_path();
    if (read_file(beside / canary_file_name) != canary_text ||
        read_file(beside / canary_dir_name / "inside") != canary_text)
      fail(harness, "a canary beside the application data directory was changed");
    Snapshot now;
    take_snapshot(fuzz_support::PrivateHome::instance().root(), data_dir_, now);
    if (now == before_) return;
    for (const auto& [path, entry] : now) {
      auto was = before_.find(path);
      if (was == before_.end()) std::fprintf(stderr, "%s: new outside the data directory: %s\n", harness.data(), path.c_str());
      else if (was->second != entry) std::fprintf(stderr, "%s: changed outside the data directory: %s\n", harness.data(), path.c_str());
    }
    for (const auto& [path, entry] : before_)
      if (!now.contains(path)) std::fprintf(stderr, "%s: gone outside the data directory: %s\n", harness.data(), path.c_str());
    fail(harness, "something outside the application data directory changed");
  }

 private:
  static constexpr const char* canary_file_name = "canary";
  static constexpr const char* canary_dir_name = "canary-dir";
  static constexpr const char* canary_text = "left alone\n";
  std::filesystem::path data_dir_;
  Snapshot before_;
};

framework::Application build_application(fuzz_support::MainQueue& main_queue) {
  framework::Builder builder = ravolen::application_builder();
  builder.set_command_handler(stand_in_commands);
  // Service calls run on the run time's workers, as in the application; the main thread's tasks wait here.
  auto toolkit = std::make_unique<framework::HeadlessToolkit>(
      [&main_queue](std::function<void()> task) { main_queue.post(std::move(task)); });
  auto built = std::move(builder).build(ravolen::create_app_context(), std::move(toolkit));
  if (!built) fail(harness, "the application could not be set up: " + built.error().text);
  return std::move(*built);
}

struct Application {
  fuzz_support::MainQueue main_queue;
  framework::Application app = build_application(main_queue);
  std::filesystem::path data_dir =
      fuzz_support::PrivateHome::instance().data_home() / app.context().config.identity.identifier;
  Confinement confinement{data_dir};
};

struct Delivery {
  int answers = 0;
  framework::HttpResponse response;
};

// A caller other than the embedded page: a preflight, a wrong method's refusal, or the call's refusal.
void check_refused(const framework::HttpResponse& response, const std::string& command) {
  if (response.status == 204 || response.status == 405) return;
  if (response.status != 400 ||
      response.body != framework::Answer::error_text("Command " + command + " not allowed by ACL").body)
    fail(harness, "a caller that is not the embedded page got more than the refusal");
}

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
  DecodedRequest decoded = decode_request(input);
  const bool post = decoded.request.method == "POST";
  const std::string command = post ? framework::command_name_of(decoded.request) : std::string();
  decoded.request.finish = [delivery](framework::HttpResponse response) {
    if (++delivery->answers > 1) fail(harness, "a request was answered twice");
    delivery->response = std::move(response);
  };
  framework::handle_ipc_request(app.app.bridge(), std::move(decoded.request),
                                [&queue = app.main_queue](std::function<void()> task) { queue.post(std::move(task)); });

  if (!app.main_queue.run_until([&] { return delivery->answers > 0; }, fuzz_support::answer_deadline))
    fail(harness, "a request got no answer in time");
  app.main_queue.drain();
  check_response(delivery->response);
  if (!decoded.embedded_caller) check_refused(delivery->response, command);
  app.confinement.check();
  return 0;
}
