// The path service's commands with page-given arguments: input is "<command>\n<JSON arguments>".
// Every call it takes gets exactly one answer, and that answer is JSON text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/ipc.hpp"
#include "fuzz/fuzz_support.hpp"
#include "services/internal.hpp"

namespace {

using fuzz_support::fail;
constexpr std::string_view harness = "path_fuzz";

struct Delivery {
  int answers = 0;
  framework::Answer answer;
};

fuzz_support::MainQueue main_queue;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::PrivateHome::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto service = framework::services::path_service("Ravolen");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return -1;
  auto args = nlohmann::json::parse(input.substr(newline + 1), nullptr, false);
  if (args.is_discarded()) return -1;  // the bridge refuses such arguments before any service sees them

  auto delivery = std::make_shared<Delivery>();
  framework::ServiceCall call;
  call.command = std::string(input.substr(0, newline));
  call.payload.json = std::move(args);
  call.responder = std::make_shared<framework::Responder>([delivery](framework::Answer answer) {
    main_queue.post([delivery, answer = std::move(answer)]() mutable {
      if (++delivery->answers > 1) fail(harness, "a call was answered twice");
      delivery->answer = std::move(answer);
    });
  });
  const bool handled = service->handle(call);
  call.responder.reset();

  if (!handled) {
    // A responder released unanswered gives the call its one answer; the service itself must give none.
    main_queue.drain();
    if (delivery->answers != 1 || delivery->answer.body != framework::services::json_text(
                                                              std::string(framework::Responder::unanswered_text)))
      fail(harness, "a call that was not taken was answered by the service");
    return 0;
  }
  if (!main_queue.run_until([&] { return delivery->answers > 0; }, fuzz_support::answer_deadline))
    fail(harness, "a call got no answer in time");
  main_queue.drain();
  if (delivery->answer.content_type != "application/json") fail(harness, "the answer is not JSON");
  if (!fuzz_support::is_json_text(delivery->answer.body)) fail(harness, "the answer body is not valid JSON text");
  return 0;
}
