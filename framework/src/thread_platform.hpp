// What the thread layer takes from each platform: starting, joining and naming threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace framework::detail {

struct ThreadHandle {
  std::uintptr_t native = 0;  // the platform's own identity of the thread
  bool joined = false;
  std::string name;
  std::function<void()> body;
};

// The new thread's first call: names it, then runs the body within its error boundary (thread.cpp).
void run_thread(ThreadHandle& handle);

// Starts a thread that calls run_thread(handle), with `stack_bytes` reserved for its stack.
std::error_code start_native_thread(ThreadHandle& handle, std::uint32_t stack_bytes);

void join_native_thread(ThreadHandle& handle);

// Gives the calling thread a name that debuggers and system tools show; reports use their own name.
void name_current_thread(std::string_view name);

}  // namespace framework::detail
