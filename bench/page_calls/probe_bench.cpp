// The discovery call without the page: send_and_receive_udp on the global run time, awaited from this thread
// as the bridge awaits it, and on a one-thread io_context run by this thread, which hops to no other thread.
// Run in the test network's client namespace with a responder in the server namespace:
//   probe_bench COUNT   prints "runtime MEAN_US" and "inline MEAN_US"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "discovery.hpp"
#include "framework/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double mean_us(Clock::duration total, int count) {
  return std::chrono::duration<double, std::micro>(total).count() / count;
}

bool answered(const ravolen::CommandOutcome& outcome) {
  if (outcome && *outcome != ravolen::timeout_result_text) return true;
  std::fprintf(stderr, "probe_bench: no answer: %s\n", outcome ? outcome->c_str() : outcome.error().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  if (count <= 0) return 2;

  Clock::duration runtime_total{};
  for (int i = 0; i < count; ++i) {
    std::promise<ravolen::CommandOutcome> done;
    auto started = Clock::now();
    asio::co_spawn(framework::next_worker_context(), ravolen::send_and_receive_udp(),
                   [&done](std::exception_ptr, ravolen::CommandOutcome outcome) { done.set_value(outcome); });
    auto outcome = done.get_future().get();
    runtime_total += Clock::now() - started;
    if (!answered(outcome)) return 1;
  }

  asio::io_context local(1);
  Clock::duration inline_total{};
  for (int i = 0; i < count; ++i) {
    ravolen::CommandOutcome outcome;
    auto started = Clock::now();
    asio::co_spawn(local, ravolen::send_and_receive_udp(),
                   [&outcome](std::exception_ptr, ravolen::CommandOutcome result) { outcome = std::move(result); });
    local.restart();
    local.run();
    inline_total += Clock::now() - started;
    if (!answered(outcome)) return 1;
  }
  std::printf("runtime %.1f\ninline %.1f\n", mean_us(runtime_total, count), mean_us(inline_total, count));
  return 0;
}
