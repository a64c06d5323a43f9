// Named threads with an explicit stack reservation (POSIX threads).
#include "framework/thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdint>

#include "framework/fatal.hpp"

namespace framework::detail {

struct ThreadHandle {
  pthread_t thread{};
  bool joined = false;
  std::string name;
  std::function<void()> body;
};

namespace {

void* thread_main(void* argument) {
  auto* handle = static_cast<ThreadHandle*>(argument);
  // Named here, before the body runs: a name set by the creator after the start can come too late.
  // The kernel keeps at most 15 bytes of a thread's name; reports use the full name.
  pthread_setname_np(pthread_self(), handle->name.substr(0, 15).c_str());
  set_current_thread_name(handle->name);
  try {
    handle->body();
  } catch (...) {
    // The result stays empty: the joiner sees the thread as failed.
    report_escaped_exception(std::current_exception());
  }
  return nullptr;
}

}  // namespace

std::expected<std::shared_ptr<ThreadHandle>, ThreadStartError> start_thread(std::string name, std::size_t stack_bytes,
                                                                            std::function<void()> body) {
  // Why: on Windows the size reaches _beginthreadex, which takes 32 bits and would silently cut a larger one.
  if (stack_bytes > UINT32_MAX) return std::unexpected(ThreadStartError(std::make_error_code(std::errc::invalid_argument)));
  auto handle = std::make_shared<ThreadHandle>();
  handle->name = std::move(name);
  handle->body = std::move(body);

  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0)
    return std::unexpected(ThreadStartError(std::error_code(rc, std::generic_category())));
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (rc == 0) rc = pthread_create(&handle->thread, &attributes, thread_main, handle.get());
  pthread_attr_destroy(&attributes);
  // Error numbers of the C library: the generic category words them on every platform.
  if (rc != 0) return std::unexpected(ThreadStartError(std::error_code(rc, std::generic_category())));
  return handle;
}

void join_thread(ThreadHandle& handle) {
  if (handle.joined) return;
  pthread_join(handle.thread, nullptr);
  handle.joined = true;
}

}  // namespace framework::detail
