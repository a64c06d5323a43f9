// The path service's commands with page-given arguments: input is "<command>\n<JSON arguments>".
// Every call gives an answer or an error, and either reaches the page as JSON text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/ipc.hpp"
#include "fuzz/fuzz_support.hpp"
#include "framework/services.hpp"

namespace {

using fuzz_support::fail;
constexpr std::string_view harness = "path_fuzz";

std::unique_ptr<framework::Service> set_up_path_service() {
  auto services = framework::builtin_services();
  auto service = std::move(services.front());
  if (service->name() != "path") fail(harness, "the first built-in service is not the path service");
  service->setup(framework::ServiceEnvironment{"Ravolen", "Ravolen", "0.1.0", nullptr});
  return service;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::PrivateHome::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto service = set_up_path_service();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return -1;
  auto args = nlohmann::json::parse(input.substr(newline + 1), nullptr, false);
  if (args.is_discarded()) return -1;  // the bridge refuses such arguments before any service sees them

  framework::ServiceCall call;
  call.command = std::string(input.substr(0, newline));
  call.payload.json = std::move(args);
  auto result = service->handle(call);
  // The bridge writes an error's text as the call's answer.
  const framework::Answer answer = result ? std::move(*result) : framework::Answer::error_text(result.error().text);
  if (answer.content_type != "application/json") fail(harness, "the answer is not JSON");
  if (!fuzz_support::is_json_text(answer.body)) fail(harness, "the answer body is not valid JSON text");
  return 0;
}
