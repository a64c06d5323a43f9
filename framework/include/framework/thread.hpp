// Named threads with an explicit stack reservation, joined for their result.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace framework {

struct ThreadFailed {};  // the thread ended in a fatal error, already reported

class ThreadStartError {
 public:
  explicit ThreadStartError(std::error_code code) : code_(code) {}
  const std::error_code& code() const { return code_; }

 private:
  std::error_code code_;
};

namespace detail {
struct ThreadHandle;
std::expected<std::shared_ptr<ThreadHandle>, ThreadStartError> start_thread(std::string name, std::size_t stack_bytes,
                                                                            std::function<void()> body);
void join_thread(ThreadHandle& handle);
}  // namespace detail

template <typename T>
class JoinHandle {
 public:
  // Blocks until the thread has ended; gives its result, or ThreadFailed after a fatal error in it.
  std::expected<T, ThreadFailed> join() {
    detail::join_thread(*handle_);
    if (!result_->has_value()) return std::unexpected(ThreadFailed{});
    return std::move(**result_);
  }

 private:
  template <typename F>
  friend auto spawn_named_thread(std::string name, std::size_t stack_bytes, F body)
      -> std::expected<JoinHandle<std::invoke_result_t<F>>, ThreadStartError>;
  std::shared_ptr<detail::ThreadHandle> handle_;
  std::shared_ptr<std::optional<T>> result_;
};

template <typename F>
auto spawn_named_thread(std::string name, std::size_t stack_bytes, F body)
    -> std::expected<JoinHandle<std::invoke_result_t<F>>, ThreadStartError> {
  using T = std::invoke_result_t<F>;
  auto result = std::make_shared<std::optional<T>>();
  auto handle = detail::start_thread(std::move(name), stack_bytes,
                                     [result, body = std::move(body)]() mutable { result->emplace(body()); });
  if (!handle) return std::unexpected(handle.error());
  JoinHandle<T> join;
  join.handle_ = std::move(*handle);
  join.result_ = std::move(result);
  return join;
}

}  // namespace framework
