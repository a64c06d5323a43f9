// Start-up of the application: services, command handler, the application context and the event loop.
#include "lib.hpp"

#include <cstdlib>
#include <string>

#include "app_context.hpp"
#include "dispatch.hpp"
#include "framework/app.hpp"
#include "framework/fatal.hpp"
#include "framework/platform_toolkit.hpp"
#include "framework/services.hpp"
#include "framework/thread.hpp"

namespace ravolen {
namespace {

std::string describe(const std::error_code& code) {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

}  // namespace

framework::Builder application_builder() {
  auto builder = framework::Builder::default_builder();
  builder.register_service(framework::opener_service());
  builder.register_service(framework::fs_service());
  builder.set_command_handler(dispatch_command);
  return builder;
}

void application_main() { start_application(); }

void start_application() { start_application(StartupOptions{}); }

framework::AppContext context_thread_body(const StartupOptions& options) {
  if (options.make_context) return options.make_context();
  return create_app_context();
}

void start_application(const StartupOptions& options) {
  auto builder = application_builder();

  // The context is built on a thread of its own with a large stack; the main thread only waits.
  auto thread = framework::spawn_named_thread(context_thread_name, options.context_stack_bytes,
                                              [&options] { return context_thread_body(options); });
  if (!thread) framework::panic("unable to create thread with 8MiB stack: " + describe(thread.error().code()));
  auto context = thread->join();
  if (!context) {
    framework::write_stderr_line("failed to create the application context");
    std::exit(framework::fatal_exit_status);
  }

  auto app = std::move(builder).build(std::move(*context), framework::make_platform_toolkit());
  if (!app) framework::panic("error while running the application: " + app.error().text);
  std::move(*app).run();
}

}  // namespace ravolen
