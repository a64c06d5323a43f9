// Where the bridge runs a call's work: each service's queue off the main thread, and the main thread.
#pragma once

#include <functional>

namespace framework {

// Hands a piece of work to a thread, which runs it later (or at once, in tests).
using TaskPoster = std::function<void(std::function<void()>)>;

// The defaults run everything at once on the calling thread, for tests.
struct BridgeThreads {
  // Makes one service's queue: work posted to it runs off the main thread, one piece at a time, in order.
  std::function<TaskPoster()> make_worker_queue = [] { return TaskPoster([](std::function<void()> work) { work(); }); };
  TaskPoster post_to_main = [](std::function<void()> work) { work(); };
};

// Queues on the global run time's workers, for the application.
BridgeThreads runtime_bridge_threads(TaskPoster post_to_main);

}  // namespace framework
