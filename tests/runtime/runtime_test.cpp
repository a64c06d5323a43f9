// The global run time's creation: a partial start of its workers is a reported fatal error, not an abort.
#include <atomic>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "framework/fatal.hpp"
#include "framework/runtime.hpp"

namespace {

std::atomic<int> running_workers = 0;
std::atomic<int> started_workers = 0;

// Starts workers until number `failing` is asked for, which fails as std::thread would.
framework::WorkerStarter failing_at(unsigned failing) {
  return [failing](unsigned index, std::function<void()> body) {
    if (index == failing) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started_workers;
    return std::thread([body = std::move(body)] {
      ++running_workers;
      body();
      --running_workers;
    });
  };
}

TEST(Runtime, APartialStartJoinsTheStartedWorkersAndEndsWith101) {
  for (unsigned failing : {0u, 1u, 2u}) {
    SCOPED_TRACE("worker " + std::to_string(failing) + " fails to start");
    auto child = test_support::run_in_child([failing] {
      framework::set_worker_starter(failing_at(failing));
      int status = framework::run_process_entry([] { framework::global_runtime(); });
      // Every worker that started has ended again before the report.
      if (started_workers != static_cast<int>(failing) || running_workers != 0) std::_Exit(3);
      std::_Exit(status);
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_status, framework::fatal_exit_status);
    EXPECT_NE(child.standard_error.find("thread 'main' failed at "), std::string::npos) << child.standard_error;
    EXPECT_NE(child.standard_error.find("failed to create the asynchronous run time: "), std::string::npos)
        << child.standard_error;
  }
}

TEST(Runtime, AFullStartRunsWork) {
  auto child = test_support::run_in_child([] {
    framework::set_worker_starter(failing_at(1000));
    std::atomic<bool> ran = false;
    asio::post(framework::global_runtime(), [&] { ran = true; });
    for (int i = 0; i < 500 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::_Exit(ran ? 0 : 4);
  });
  EXPECT_EQ(child.exit_status, 0);
}

}  // namespace
