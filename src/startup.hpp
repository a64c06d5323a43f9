// Start-up of the application: services, command handler, the application context and the event loop.
#pragma once

#include <cstddef>
#include <functional>

#include "framework/app.hpp"
#include "framework/context.hpp"

namespace ravolen {

inline constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;
// Reports name the thread in full; the kernel keeps the first 15 bytes.
inline constexpr const char* context_thread_name = "app-context-creation";

// What the start-up may be given in place of its defaults, so that its failure paths can be shown.
struct StartupOptions {
  std::size_t context_stack_bytes = context_thread_stack_bytes;
  std::function<framework::AppContext()> make_context;  // empty: create_app_context
};

// The application's registrations: its services and its command handler. The start-up builds the
// window from it; the bridge's fuzz harness builds the same services and bridge without one.
framework::Builder application_builder();

// The process entry's body; it only calls start_application.
void application_main();
// Tests pass options to reach the failure paths; the application itself takes the defaults.
[[noreturn]] void start_application(const StartupOptions& options = {});
framework::AppContext context_thread_body(const StartupOptions& options);

}  // namespace ravolen
