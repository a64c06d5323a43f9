// The global run time: io_contexts each run by one worker thread, created once on first use.
#include "framework/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "framework/fatal.hpp"
#include "thread_platform.hpp"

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

// One io_context per worker. Why not one context shared by all workers: there every completion may resume
// on another thread, and each such hand-off costs a thread wake-up; here a task stays on its thread.
struct Worker {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
};

struct Runtime {
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> threads;
  std::atomic<unsigned> next = 0;

  Runtime() {
    unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) workers.push_back(std::make_unique<Worker>());
    try {
      for (unsigned i = 0; i < count; ++i) {
        asio::io_context& context = workers[i]->context;
        threads.push_back(start_worker(i, [&context, i] {
          // Reports name each worker in full; system tools see one name for them all.
          detail::name_current_thread("runtime-worker");
          set_current_thread_name("runtime-worker-" + std::to_string(i));
          // A task's fatal error is caught at its own boundary, so run() only returns at exit.
          context.run();
        }));
      }
    } catch (...) {
      // Why: a joinable std::thread left behind would end the process without a report.
      for (auto& worker : workers) {
        worker->work.reset();
        worker->context.stop();
      }
      for (std::thread& thread : threads) thread.join();
      throw;
    }
  }

  asio::io_context& take_turn() { return workers[next.fetch_add(1, std::memory_order_relaxed) % workers.size()]->context; }
};

Runtime& runtime() {
  // Never destroyed: worker threads may still run while static destructors do.
  static Runtime* runtime = [] {
    try {
      return new Runtime();
    } catch (const std::exception& e) {
      panic(std::string("failed to create the asynchronous run time: ") + e.what());
    }
  }();
  return *runtime;
}

}  // namespace

void set_worker_starter(WorkerStarter starter) { worker_starter() = std::move(starter); }

asio::io_context& next_worker_context() { return runtime().take_turn(); }

void start_runtime() { runtime(); }

bool drain_runtime(std::chrono::milliseconds bound) {
  // Shared with the markers: a worker still busy when the bound passes runs its marker later.
  struct Drain {
    std::mutex lock;
    std::condition_variable done;
    std::size_t remaining;
  };
  Runtime& all = runtime();
  auto drain = std::make_shared<Drain>();
  drain->remaining = all.workers.size();
  // Each worker's context runs its handlers in the order posted, so its marker runs after all before it.
  for (auto& worker : all.workers) {
    asio::post(worker->context, [drain] {
      std::lock_guard hold(drain->lock);
      if (--drain->remaining == 0) drain->done.notify_all();
    });
  }
  std::unique_lock hold(drain->lock);
  return drain->done.wait_for(hold, bound, [&] { return drain->remaining == 0; });
}

void spawn_task(asio::awaitable<void> task) {
  asio::co_spawn(next_worker_context(), std::move(task), [](std::exception_ptr error) {
    if (error) report_escaped_exception(error);
  });
}

}  // namespace framework
