// The application's page-command handler and the task that runs one dispatched command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "discovery.hpp"
#include "framework/ipc.hpp"

namespace ravolen {

inline constexpr std::string_view discovery_command_name = "send_and_receive_udp";

// What one dispatched call owns until it is answered. Members are released in reverse order of
// declaration, so an unfinished task drops its discovery operation first, then the caller, the
// responder and the command name; a dropped task sends no answer.
struct CommandTask {
  std::string command;
  std::shared_ptr<framework::Responder> responder;
  framework::WebviewHandle caller;
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
};

// Takes `send_and_receive_udp` (exact bytes) and answers it later from a task; false for any other name.
bool dispatch_command(framework::CallRecord&& call);
// The handler's take-once entry, for callers that hand over a copy; the bridge calls dispatch_command.
bool dispatch_command_entry(framework::CallRecord call);

asio::awaitable<void> command_task(CommandTask task);

// A result text resolves the call as one JSON string; a failure text rejects it with that string.
framework::Answer serialize_command_result(const CommandOutcome& outcome);

}  // namespace ravolen
