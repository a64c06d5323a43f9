// The framework's global asynchronous run time: one io_context run by worker threads.
#pragma once

#include <functional>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace framework {

// Created on first use; concurrent first users wait for it. Never shut down while the process runs.
// When not every worker thread starts, the ones that did are joined and the failure is fatal.
asio::io_context& global_runtime();

// Spawns a detached task. A fatal error inside it is reported and ends that task alone.
void spawn_task(asio::awaitable<void> task);

// Starts worker number `index` running `body`; throws std::system_error when the thread cannot start.
using WorkerStarter = std::function<std::thread(unsigned index, std::function<void()> body)>;

// Seam for tests: replaces how the run time starts its workers (an empty function restores std::thread).
// Must be set before the run time's first use.
void set_worker_starter(WorkerStarter starter);

}  // namespace framework
