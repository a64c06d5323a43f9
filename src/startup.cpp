// Start-up of the application: services, command handler, the application context and the event loop.
#include "startup.hpp"

#include <string>

#include "app_context.hpp"
#include "dispatch.hpp"
#include "framework/app.hpp"
#include "framework/fatal.hpp"
#include "framework/services.hpp"
#include "framework/thread.hpp"
#include "framework/toolkit.hpp"

namespace ravolen {

framework::Builder application_builder() {
  auto builder = framework::Builder::default_builder();
  builder.register_service(framework::opener_service());
  builder.register_service(framework::fs_service());
  builder.set_command_handler(dispatch_command);
  return builder;
}

void application_main() { start_application(); }

framework::AppContext context_thread_body(const StartupOptions& options) {
  if (options.make_context) return options.make_context();
  return create_app_context();
}

void start_application(const StartupOptions& options) {
  auto builder = application_builder();

  // The context is built on a thread of its own with a large stack; the main thread only waits.
  auto thread = framework::spawn_named_thread(context_thread_name, options.context_stack_bytes,
                                              [&options] { return context_thread_body(options); });
  if (!thread) framework::panic("unable to create thread with 8MiB stack: " + thread.error().text);
  // The thread has reported its own fatal error already; this report follows it.
  auto context = thread->join();
  if (!context) framework::panic("failed to create the application context");

  auto app = std::move(builder).build(std::move(*context), framework::make_platform_toolkit());
  if (!app) framework::panic("error while running the application: " + app.error().text);
  std::move(*app).run();
}

}  // namespace ravolen
