// Named threads with an explicit stack reservation: what every platform shares.
#include "framework/thread.hpp"

#include <cstdint>

#include "framework/fatal.hpp"
#include "thread_platform.hpp"

namespace framework::detail {

void run_thread(ThreadHandle& handle) {
  // Named here, before the body runs: a name set by the creator after the start can come too late.
  name_current_thread(handle.name);
  set_current_thread_name(handle.name);
  try {
    handle.body();
  } catch (...) {
    // The result stays empty: the joiner sees the thread as failed.
    report_escaped_exception(std::current_exception());
  }
}

Result<std::shared_ptr<ThreadHandle>> start_thread(std::string name, std::size_t stack_bytes,
                                                   std::function<void()> body) {
  auto describe = [](std::error_code code) {
    return fail(code.message() + " (os error " + std::to_string(code.value()) + ")");
  };
  // Why: on Windows the size reaches _beginthreadex, which takes 32 bits and would silently cut a larger one.
  if (stack_bytes > UINT32_MAX) return describe(std::make_error_code(std::errc::invalid_argument));
  auto handle = std::make_shared<ThreadHandle>();
  handle->name = std::move(name);
  handle->body = std::move(body);
  if (std::error_code error = start_native_thread(*handle, static_cast<std::uint32_t>(stack_bytes))) {
    return describe(error);
  }
  return handle;
}

void join_thread(ThreadHandle& handle) {
  if (handle.joined) return;
  join_native_thread(handle);
  handle.joined = true;
}

}  // namespace framework::detail
