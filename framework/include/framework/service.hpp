// Page services: named command handlers that the bridge reaches for "plugin:<service>|<command>" calls.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc.hpp"
#include "framework/result.hpp"

namespace framework {

// One admitted service call: the command without prefix and service, and the grants that admitted it.
struct ServiceCall {
  std::string command;
  Payload payload;
  std::vector<CommandGrant> grants;
  WebviewHandle caller;
};

// What a service learns of the application when it is set up, so that it never reaches back into Application.
struct ServiceEnvironment {
  std::string identifier;
  std::string product_name;
  std::string version;
  const ServiceScope* scope = nullptr;  // the service's entry of the per-service scope table, if any
};

// Where a service's handler runs: on the run time's workers (one call of the service at a time, in the
// order of arrival), or on the main thread for handlers that need it (the desktop's launcher, say).
// `main_without_arguments` is for handlers that read no arguments and answer at once from what they
// hold: they run on the main thread as soon as the call is routed, and the call's body is never read.
enum class CallThread { worker, main, main_without_arguments };

class Service {
 public:
  virtual ~Service() = default;
  virtual const std::string& name() const = 0;
  // Script added to every page before the page's own scripts run.
  virtual const std::string& page_script() const = 0;
  // Runs once in the life of the application, when the application is built, before any call.
  virtual void setup(const ServiceEnvironment& environment) = 0;
  // The call's answer, or its error; a command the service lacks gives command_not_found's error.
  virtual Result<Answer> handle(const ServiceCall& call) = 0;
  // False when the service surely has no such command: the bridge then answers not found without
  // parsing the call's arguments.
  virtual bool may_handle(std::string_view /*command*/) const { return true; }
  virtual CallThread call_thread() const { return CallThread::main; }
};

using ServiceSetup = std::function<void(const ServiceEnvironment&)>;
using ServiceHandler = std::function<Result<Answer>(const ServiceCall&)>;

// The error of a command that the service does not have, worded as the page has always seen it.
std::unexpected<Error> command_not_found(std::string_view command);

}  // namespace framework
