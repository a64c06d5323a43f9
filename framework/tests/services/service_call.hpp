// A recorded call of a page service, on every platform.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/services.hpp"

namespace services_test {

// What a service did with one call: whether it had the command, and the answer that the page would get
// (an error's text written as the bridge writes it).
struct Outcome {
  bool handled = false;
  std::vector<framework::Answer> answers;

  bool ok() const { return answers.size() == 1 && answers[0].kind == framework::Answer::Kind::success; }
  std::string body() const { return answers.empty() ? std::string() : answers[0].body; }
  // The error text of a single error answer, without its JSON quoting.
  std::string error() const {
    if (answers.size() != 1 || answers[0].kind != framework::Answer::Kind::error) return "<no error answer>";
    return nlohmann::json::parse(answers[0].body).get<std::string>();
  }
};

// The service set up as the application sets it up, for the application `identifier` with the scope.
inline std::unique_ptr<framework::Service> set_up(std::unique_ptr<framework::Service> service,
                                                  std::string identifier = "Ravolen",
                                                  const framework::ServiceScope* scope = nullptr) {
  service->setup(framework::ServiceEnvironment{std::move(identifier), "Ravolen", "0.1.0", scope});
  return service;
}

// The built-in service of that name, set up for the application `identifier`.
inline std::unique_ptr<framework::Service> builtin_service(std::string_view name, std::string identifier = "Ravolen") {
  for (auto& service : framework::builtin_services())
    if (service->name() == name) return set_up(std::move(service), std::move(identifier));
  return nullptr;
}

inline Outcome call_service(framework::Service& service, std::string command, framework::Payload payload) {
  framework::ServiceCall call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  auto result = service.handle(call);
  Outcome outcome;
  outcome.handled = result || result.error().text != "Command " + call.command + " not found";
  outcome.answers.push_back(result ? std::move(*result) : framework::Answer::error_text(result.error().text));
  return outcome;
}

inline framework::Payload json_payload(nlohmann::json args) {
  framework::Payload payload;
  payload.json = std::move(args);
  return payload;
}

// One call of a table of service commands: its arguments, and its JSON result (nothing: the call fails).
struct CommandCase {
  const char* command;
  nlohmann::json args;
  std::optional<nlohmann::json> result;  // nothing: the call fails
  std::optional<std::string> error = std::nullopt;  // the failure's text, where the table gives it
};

// Each case is taken and answered once, with its result or with an error (and its text).
template <std::size_t N>
void expect_command_cases(framework::Service& service, const CommandCase (&cases)[N]) {
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    auto outcome = call_service(service, c.command, json_payload(c.args));
    ASSERT_TRUE(outcome.handled);
    ASSERT_EQ(outcome.answers.size(), 1u);
    if (c.result) {
      ASSERT_TRUE(outcome.ok()) << outcome.body();
      EXPECT_EQ(nlohmann::json::parse(outcome.body()), *c.result);
    } else {
      EXPECT_EQ(outcome.answers[0].kind, framework::Answer::Kind::error) << outcome.body();
      if (c.error) {
        EXPECT_EQ(nlohmann::json::parse(outcome.body()), *c.error);
      }
    }
  }
}

// Runs work on a thread of its own and gives up waiting after the limit, so that a call that would hang
// fails its test instead of stopping the whole run. A call given up on is left behind.
template <class Work>
auto finishes_within(std::chrono::seconds limit, Work work) -> std::optional<decltype(work())> {
  auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace services_test
