// Where the bridge runs a call's work: each service's queue on one of the run time's workers.
#include "framework/bridge_threads.hpp"

#include <memory>

#include <asio/post.hpp>

#include "framework/fatal.hpp"
#include "framework/runtime.hpp"

namespace framework {

BridgeThreads runtime_bridge_threads(TaskPoster post_to_main) {
  BridgeThreads threads;
  threads.make_worker_queue = [] {
    // One context of the run time per queue, taken with the first call: its one thread keeps the order.
    // Posted to from the routing thread alone, as the bridge does.
    auto context = std::make_shared<asio::io_context*>(nullptr);
    return TaskPoster([context](std::function<void()> work) {
      if (*context == nullptr) *context = &next_worker_context();
      // The worker's error boundary: an exception that left a call's own boundary must not end the worker.
      asio::post(**context, [work = std::move(work)] {
        try {
          work();
        } catch (...) {
          report_escaped_exception(std::current_exception());
        }
      });
    });
  };
  threads.post_to_main = std::move(post_to_main);
  return threads;
}

}  // namespace framework
