// The headless toolkit: its event loop, its window records and the scheme requests that tests send.
#include "framework/headless.hpp"

#include <stdexcept>

#include "framework/fatal.hpp"
#include "framework/origins.hpp"
#include "framework/url.hpp"

namespace framework {
HeadlessToolkit::~HeadlessToolkit() {
  // Why in rounds and unlocked: a dropped task may answer a call, which posts again.
  for (;;) {
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(tasks_);
    }
    if (left.empty()) break;
  }
}

Result<void> HeadlessToolkit::init(std::string_view) { return {}; }

Result<void> HeadlessToolkit::create_window(const WindowSettings& settings, const Icon&, const WebviewHooks& hooks) {
  std::lock_guard lock(mutex_);
  windows_.push_back(HeadlessWindow{settings, hooks, window_page_uri(settings.url)});
  return {};
}

template <typename F>
void HeadlessToolkit::guard(F&& handler) {
  try {
    handler();
  } catch (...) {
    report_escaped_exception(std::current_exception());
    std::lock_guard lock(mutex_);
    failed_ = true;
    quit_ = true;
  }
}

int HeadlessToolkit::run(std::function<void()> on_ready) {
  guard(on_ready);
  std::unique_lock lock(mutex_);
  if (windows_.empty()) quit_ = true;
  while (!quit_) {
    ready_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
    if (quit_) break;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    guard(task);
    task = nullptr;  // what it holds goes now, not under the lock
    lock.lock();
  }
  return failed_ ? fatal_exit_status : 0;
}

void HeadlessToolkit::post_to_main(std::function<void()> task) {
  if (post_) return post_(std::move(task));
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

std::future<HttpResponse> HeadlessToolkit::request(std::string window_label, std::string method, std::string url,
                                                   std::map<std::string, std::string> headers, std::string body) {
  auto answer = std::make_shared<std::promise<HttpResponse>>();
  std::future<HttpResponse> future = answer->get_future();
  post_to_main([this, window_label = std::move(window_label), method = std::move(method), url = std::move(url),
                headers = std::move(headers), body = std::move(body), answer]() mutable {
    send(window_label, std::move(method), std::move(url), std::move(headers), std::move(body), answer);
  });
  return future;
}

void HeadlessToolkit::send(std::string_view label, std::string method, std::string url,
                           std::map<std::string, std::string> headers, std::string body,
                           const std::shared_ptr<std::promise<HttpResponse>>& answer) {
  const HeadlessWindow* window = find(label);
  if (window == nullptr) return answer->set_exception(std::make_exception_ptr(std::runtime_error("unknown web view")));
  const std::string scheme = ascii_lower(url.substr(0, url.find(':')));
  // Copies: a hook may outlive the window it came with, when its window closes meanwhile.
  const WebviewHooks hooks = window->hooks;
  if (scheme == app_scheme) return answer->set_value(hooks.serve_app(url));
  if (scheme != ipc_scheme)
    return answer->set_exception(std::make_exception_ptr(std::runtime_error(
        scheme == asset_scheme ? "the asset protocol is not enabled" : "no handler for the scheme " + scheme)));

  IpcRequest ipc;
  ipc.url = std::move(url);
  ipc.method = std::move(method);
  for (auto& [name, value] : headers) ipc.headers[ascii_lower(name)] = std::move(value);
  ipc.window_label = ipc.webview_label = window->settings.label;
  ipc.loaded_page = window->page;
  // Like the web view's reader: the body arrives in a later task of the loop.
  ipc.body = [this, body = std::move(body)](BodyDelivery deliver) {
    post_to_main([deliver = std::move(deliver), body] { deliver(body); });
  };
  // A second answer throws in the task that gives it, which ends the loop as a fatal error.
  ipc.finish = [answer](HttpResponse response) { answer->set_value(std::move(response)); };
  hooks.handle_ipc(std::move(ipc));
}

void HeadlessToolkit::load_page(std::string window_label, std::string page) {
  post_to_main([this, window_label = std::move(window_label), page = std::move(page)] {
    std::lock_guard lock(mutex_);
    if (HeadlessWindow* window = find(window_label)) window->page = page;
  });
}

void HeadlessToolkit::close_window(std::string window_label) {
  post_to_main([this, window_label = std::move(window_label)] {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const HeadlessWindow& window) { return window.settings.label == window_label; });
    if (windows_.empty()) quit_ = true;
  });
}

std::vector<HeadlessWindow> HeadlessToolkit::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

HeadlessWindow* HeadlessToolkit::find(std::string_view label) {
  for (HeadlessWindow& window : windows_)
    if (window.settings.label == label) return &window;
  return nullptr;
}

}  // namespace framework
