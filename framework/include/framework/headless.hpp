// A toolkit without a display, for tests: a real event loop on the calling thread, windows that are records,
// and scheme requests that a test sends from any thread as the web view would.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/toolkit.hpp"

namespace framework {

// A window as the headless toolkit keeps it.
struct HeadlessWindow {
  WindowSettings settings;
  WebviewHooks hooks;
  std::string page;  // the address its web view has loaded: the window's own page until load_page
};

class HeadlessToolkit final : public Toolkit {
 public:
  HeadlessToolkit() = default;
  // The loop's tasks go to `post` rather than to this toolkit's own queue, for a harness that runs a queue
  // of its own; run() then never sees them.
  explicit HeadlessToolkit(TaskPoster post) : post_(std::move(post)) {}
  ~HeadlessToolkit() override;

  Result<void> init(std::string_view application_name) override;
  Result<void> create_window(const WindowSettings& settings, const Icon& icon, const WebviewHooks& hooks) override;
  // Runs `on_ready`, then the queued tasks in order, until the last window is closed or a task fails.
  int run(std::function<void()> on_ready) override;
  void post_to_main(std::function<void()> task) override;

  // Sends a request of `window_label`'s web view, on the loop: the app scheme goes to serve_app, the ipc
  // scheme to handle_ipc (with a body reader that delivers `body` on the loop). The future holds what
  // `finish` was given, or a std::runtime_error where the web view would fail the request.
  std::future<HttpResponse> request(std::string window_label, std::string method, std::string url,
                                    std::map<std::string, std::string> headers = {}, std::string body = {});
  // From the next task on, the window's web view has loaded `page`, which its bridge requests are checked against.
  void load_page(std::string window_label, std::string page);
  // Closes the window on the loop; closing the last one ends the loop.
  void close_window(std::string window_label);
  // The open windows, in the order they were created; callable from any thread.
  std::vector<HeadlessWindow> windows() const;

 private:
  template <typename F>
  void guard(F&& handler);
  HeadlessWindow* find(std::string_view label);
  void send(std::string_view label, std::string method, std::string url, std::map<std::string, std::string> headers,
            std::string body, const std::shared_ptr<std::promise<HttpResponse>>& answer);

  TaskPoster post_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<HeadlessWindow> windows_;  // changed only on the loop, under the lock
  bool quit_ = false;
  bool failed_ = false;
};

}  // namespace framework
