// The global run time: an io_context with worker threads, created once on first use.
#include "framework/runtime.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>

#include "framework/fatal.hpp"

namespace framework {
namespace {

WorkerStarter& worker_starter() {
  static WorkerStarter starter;
  return starter;
}

std::thread start_worker(unsigned index, std::function<void()> body) {
  if (const WorkerStarter& starter = worker_starter()) return starter(index, std::move(body));
  return std::thread(std::move(body));
}

struct Runtime {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  std::vector<std::thread> workers;

  Runtime() {
    unsigned count = std::max(2u, std::thread::hardware_concurrency());
    try {
      for (unsigned i = 0; i < count; ++i) {
        workers.push_back(start_worker(i, [this, i] {
          set_current_thread_name("runtime-worker-" + std::to_string(i));
          // A task's fatal error is caught at its own boundary, so run() only returns at exit.
          context.run();
        }));
        pthread_setname_np(workers.back().native_handle(), "runtime-worker");
      }
    } catch (...) {
      // Why: a joinable std::thread left behind would end the process without a report.
      work.reset();
      context.stop();
      for (std::thread& worker : workers) worker.join();
      throw;
    }
  }
};

}  // namespace

void set_worker_starter(WorkerStarter starter) { worker_starter() = std::move(starter); }

asio::io_context& global_runtime() {
  // Never destroyed: worker threads may still run while static destructors do.
  static Runtime* runtime = [] {
    try {
      return new Runtime();
    } catch (const std::exception& e) {
      panic(std::string("failed to create the asynchronous run time: ") + e.what());
    }
  }();
  return runtime->context;
}

void spawn_task(asio::awaitable<void> task) {
  asio::co_spawn(global_runtime(), std::move(task), [](std::exception_ptr error) {
    if (error) report_escaped_exception(error);
  });
}

}  // namespace framework
