// Named threads with an explicit stack reservation, joined for their result.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.hpp"

namespace framework {

namespace detail {
struct ThreadHandle;
// The error text is the system's: "<message> (os error N)".
Result<std::shared_ptr<ThreadHandle>> start_thread(std::string name, std::size_t stack_bytes,
                                                   std::function<void()> body);
void join_thread(ThreadHandle& handle);
}  // namespace detail

template <typename T>
class JoinHandle {
 public:
  // Blocks until the thread has ended; gives its result, or an error when it ended in a fatal error,
  // which the thread has reported already.
  Result<T> join() {
    detail::join_thread(*handle_);
    if (!result_->has_value()) return fail("the thread ended in a fatal error");
    return std::move(**result_);
  }

 private:
  template <typename F>
  friend auto spawn_named_thread(std::string name, std::size_t stack_bytes, F body)
      -> Result<JoinHandle<std::invoke_result_t<F>>>;
  std::shared_ptr<detail::ThreadHandle> handle_;
  std::shared_ptr<std::optional<T>> result_;
};

template <typename F>
auto spawn_named_thread(std::string name, std::size_t stack_bytes, F body)
    -> Result<JoinHandle<std::invoke_result_t<F>>> {
  using T = std::invoke_result_t<F>;
  auto result = std::make_shared<std::optional<T>>();
  JoinHandle<T> join;
  join.handle_ = TRY(detail::start_thread(std::move(name), stack_bytes,
                                          [result, body = std::move(body)]() mutable { result->emplace(body()); }));
  join.result_ = std::move(result);
  return join;
}

}  // namespace framework
