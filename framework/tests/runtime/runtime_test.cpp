// The global run time's creation: a partial start of its workers is a reported fatal error, not an abort.
// Its drain at exit: it waits for work already posted, within its bound.
#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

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
      int status = framework::run_process_entry([] { framework::next_worker_context(); });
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
    asio::post(framework::next_worker_context(), [&] { ran = true; });
    for (int i = 0; i < 500 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::_Exit(ran ? 0 : 4);
  });
  EXPECT_EQ(child.exit_status, 0);
}

// Reports name each worker in full; the kernel's name is the same for all of them.
TEST(Runtime, WorkersCarryTheirNames) {
  auto child = test_support::run_in_child([] {
    std::promise<std::pair<std::string, std::string>> names;
    asio::post(framework::next_worker_context(), [&] {
      char kernel_name[16] = {};
      pthread_getname_np(pthread_self(), kernel_name, sizeof kernel_name);
      names.set_value({framework::current_thread_name(), kernel_name});
    });
    auto [name, kernel_name] = names.get_future().get();
    std::_Exit(name.starts_with("runtime-worker-") && kernel_name == "runtime-worker" ? 0 : 4);
  });
  EXPECT_EQ(child.exit_status, 0);
}

TEST(Runtime, TheDrainWaitsForPostedWorkWithinItsBound) {
  auto child = test_support::run_in_child([] {
    using namespace std::chrono;
    std::atomic<int> finished = 0;
    // More work than workers, so some waits behind other work: all of it ends before the drain does.
    const int count = 4 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    for (int i = 0; i < count; ++i) {
      asio::post(framework::next_worker_context(), [&] {
        std::this_thread::sleep_for(milliseconds(50));
        ++finished;
      });
    }
    if (!framework::drain_runtime(seconds(10)) || finished != count) std::_Exit(4);
    // A worker that does not finish holds the drain no longer than its bound.
    std::atomic<bool> release = false;
    asio::post(framework::next_worker_context(), [&] {
      while (!release) std::this_thread::sleep_for(milliseconds(5));
    });
    const auto started = steady_clock::now();
    const bool drained = framework::drain_runtime(milliseconds(200));
    const auto waited = steady_clock::now() - started;
    release = true;
    if (drained || waited < milliseconds(200) || waited > seconds(5)) std::_Exit(5);
    std::_Exit(framework::drain_runtime(seconds(10)) ? 0 : 6);
  });
  EXPECT_EQ(child.exit_status, 0);
}

}  // namespace
