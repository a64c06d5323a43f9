// The framework's global asynchronous run time: worker threads, each running its own io_context.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace framework {

// One of the run time's io_contexts, each caller the next in turn. Each is run by one worker thread, so
// work posted to one context runs in the order posted, one piece at a time, and a task spawned there
// stays on that thread. Created on first use; concurrent first users wait for it. Never shut down while
// the process runs. When not every worker thread starts, the ones that did are joined and the failure is
// fatal.
asio::io_context& next_worker_context();

// Creates the run time now, so that its first user does not wait for its threads to start.
void start_runtime();

// Spawns a detached task on the next context in turn. A fatal error inside it is reported and ends that
// task alone.
void spawn_task(asio::awaitable<void> task);

// Waits until every worker has run the work posted to it before this call (a file being written, say), or
// until `bound` has passed. True when all have; what suspends (a timer, a socket) is not waited for.
bool drain_runtime(std::chrono::milliseconds bound);

// Starts worker number `index` running `body`; throws std::system_error when the thread cannot start.
using WorkerStarter = std::function<std::thread(unsigned index, std::function<void()> body)>;

// Seam for tests: replaces how the run time starts its workers (an empty function restores std::thread).
// Must be set before the run time's first use.
void set_worker_starter(WorkerStarter starter);

}  // namespace framework
