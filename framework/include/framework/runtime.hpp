// The framework's global asynchronous run time: one io_context run by worker threads.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace framework {

// Created on first use; concurrent first users wait for it. Never shut down while the process runs.
asio::io_context& global_runtime();

// Spawns a detached task. A fatal error inside it is reported and ends that task alone.
void spawn_task(asio::awaitable<void> task);

}  // namespace framework
