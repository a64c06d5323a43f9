// Threads on POSIX threads: the stack size through the thread's attributes, the name through the kernel.
#include <pthread.h>

#include "thread_platform.hpp"

namespace framework::detail {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

void* thread_main(void* argument) {
  run_thread(*static_cast<ThreadHandle*>(argument));
  return nullptr;
}

}  // namespace

std::error_code start_native_thread(ThreadHandle& handle, std::uint32_t stack_bytes) {
  pthread_attr_t attributes;
  // Error numbers of the C library: the generic category words them on every platform.
  if (int rc = pthread_attr_init(&attributes); rc != 0) return std::error_code(rc, std::generic_category());
  pthread_t thread{};
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (rc == 0) rc = pthread_create(&thread, &attributes, thread_main, &handle);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return std::error_code(rc, std::generic_category());
  handle.native = static_cast<std::uintptr_t>(thread);
  return {};
}

void join_native_thread(ThreadHandle& handle) { pthread_join(static_cast<pthread_t>(handle.native), nullptr); }

void name_current_thread(std::string_view name) {
  // The kernel keeps at most 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

}  // namespace framework::detail
