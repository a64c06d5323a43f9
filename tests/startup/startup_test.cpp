// The start-up's failure paths, run for real in child processes: status 101 and the reports on stderr.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <tuple>

#include "app_context.hpp"
#include "framework/app.hpp"
#include "framework/fatal.hpp"
#include "framework/thread.hpp"
#include "context_failure_report.hpp"
#include "startup.hpp"
#include "support/child_process.hpp"

namespace {

using test_support::run_in_child;

// Global so that the capture-less lambda passed to run_process_entry can reach it; each child sets
// its fields before starting.
ravolen::StartupOptions options_under_test;
// Volatile global sink, so the compiler must keep the allocation whose failure is under test.
char* volatile allocation_sink = nullptr;

// The same boundary that the process entry puts around the application.
void start_with_options_under_test() {
  // Exits with whatever status run_process_entry returns, so the child's exit status is the one
  // the real process would have.
  std::exit(framework::run_process_entry([] { ravolen::start_application(options_under_test); }));
}

// With neither display variable set, building the application cannot open a display, as the
// build-failure test below expects.
void without_display() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

TEST(Startup, ContextThreadThatCannotStartIsFatalAndBuildsNothing) {
  auto result = run_in_child([] {
    // No stack of this size can be reserved, so creating the thread fails for real.
    options_under_test.context_stack_bytes = std::size_t{1} << 52;
    // make_context writes a marker line; its absence at the end proves the context was never
    // created once the thread failed to start.
    options_under_test.make_context = [] {
      framework::write_stderr_line("context created");
      return ravolen::create_app_context();
    };
    start_with_options_under_test();
  });
  // 101 is the status every fatal start-up path below ends with.
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.standard_error.find("thread 'main' failed at src/startup.cpp:"), std::string::npos)
      << result.standard_error;
  EXPECT_NE(result.standard_error.find("unable to create thread with 8MiB stack: "), std::string::npos);
  EXPECT_EQ(result.standard_error.find("context created"), std::string::npos);
}

TEST(Startup, FailedContextCreationReportsTheThreadThenTheContextFailure) {
  auto result = run_in_child([] {
    without_display();
    // The panic happens inside make_context, which runs on the context thread, so its report must
    // come before main's report.
    options_under_test.make_context = []() -> framework::AppContext { framework::panic("version text is broken"); };
    start_with_options_under_test();
  });
  EXPECT_EQ(result.exit_status, 101);
  startup_test::expect_context_failure_report(result.standard_error, "version text is broken");
}

TEST(Startup, BuildFailureWithoutDisplayIsFatal) {
  auto result = run_in_child([] {
    without_display();
    start_with_options_under_test();
  });
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.standard_error.find("thread 'main' failed at src/startup.cpp:"), std::string::npos)
      << result.standard_error;
  EXPECT_NE(result.standard_error.find("error while running the application: cannot open a display"),
            std::string::npos);
}

// The kernel keeps at most 15 characters plus the terminator, so "app-context-creation" reads back
// as "app-context-cre" in the 16-byte buffer, while the framework keeps the full name.
TEST(Startup, NamedThreadCarriesItsNameAndStackReservation) {
  auto thread = framework::spawn_named_thread(ravolen::context_thread_name, ravolen::context_thread_stack_bytes, [] {
    pthread_attr_t attributes;
    std::size_t stack = 0;
    char kernel_name[16] = {};
    // The attributes of the running thread give the stack size that was actually reserved, which
    // must be 8 MiB.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), kernel_name, sizeof kernel_name);
    return std::tuple(framework::current_thread_name(), std::string(kernel_name), stack);
  });
  ASSERT_TRUE(thread.has_value());
  // join yields the body's return value, so the tuple built inside the thread comes back here.
  auto [name, kernel_name, stack] = *thread->join();
  EXPECT_EQ(name, "app-context-creation");
  EXPECT_EQ(kernel_name, "app-context-cre");
  EXPECT_EQ(stack, std::size_t{8} * 1024 * 1024);
}

TEST(Startup, ThreadEndingInAFatalErrorJoinsAsFailed) {
  testing::internal::CaptureStderr();
  // A 1 MiB stack is enough here; the panic means join must return no value.
  auto thread = framework::spawn_named_thread("failing", 1 << 20, []() -> int { framework::panic("no"); });
  ASSERT_TRUE(thread.has_value());
  auto result = thread->join();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(result.has_value());
  // The report names the thread and the source file where panic was called.
  EXPECT_NE(err.find("thread 'failing' failed at tests/startup/startup_test.cpp:"), std::string::npos) << err;
}

// The sanitizers' allocators refuse such a size themselves, before the handler under test is reached.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(Startup, FailedAllocationWritesItsSizeAndEndsTheProcessAtOnce) {
  auto result = run_in_child([] {
    // The volatile size stops the compiler from folding the request; 1 << 60 is
    // 1152921504606846976 bytes, the number the report must show.
    volatile std::size_t size = std::size_t{1} << 60;
    allocation_sink = new char[size];  // stored so that the allocation cannot be elided
    framework::write_stderr_line("still running");
  });
  // The process must abort straight away with only the size line: "still running" is never
  // written.
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(result.standard_error, "memory allocation of 1152921504606846976 bytes failed\n");
}
#endif

}  // namespace
