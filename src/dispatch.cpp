// The application's page-command handler and the task that runs one dispatched command.
#include "dispatch.hpp"

#include "framework/runtime.hpp"
#include "json_text.hpp"

namespace ravolen {

framework::Answer serialize_command_result(const CommandOutcome& outcome) {
  if (outcome) return framework::Answer::json_success(json_string(*outcome));
  return framework::Answer{framework::Answer::Kind::error, json_string(outcome.error()), "application/json"};
}

asio::awaitable<void> command_task(CommandTask task) {
  CommandOutcome outcome = co_await send_and_receive_udp();
  framework::answer_call(task.caller, task.responder, serialize_command_result(outcome), task.command,
                         task.callback_id, task.error_id);
}

bool dispatch_command(framework::CallRecord&& call) {
  if (call.command != discovery_command_name) return false;
  CommandTask task{std::move(call.command), std::move(call.responder), std::move(call.caller), call.callback_id,
                   call.error_id};
  // Detached: nothing waits for the task and nothing cancels it; the arguments (body and headers) and grants go unread.
  framework::spawn_task(command_task(std::move(task)));
  return true;
}

bool dispatch_command_entry(framework::CallRecord call) { return dispatch_command(std::move(call)); }

}  // namespace ravolen
