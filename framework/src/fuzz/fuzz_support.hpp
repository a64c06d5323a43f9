// Pieces that the harnesses share: a private home for the process and a bounded wait for answers.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fuzz_support {

// How long a harness waits for an answer before it reports the call as hung.
inline constexpr std::chrono::seconds answer_deadline{10};

[[noreturn]] inline void fail(std::string_view harness, std::string_view what) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(harness.size()), harness.data(),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

// A temporary home for the whole process: HOME and the XDG variables point into it before GLib first
// reads them. Its desktop has no handlers and no session bus, so nothing is ever launched from it.
class PrivateHome {
 public:
  static const PrivateHome& instance() {
    static const PrivateHome home;
    return home;
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / "data"; }

  // Empties `dir` (below the home) and makes it again, so that every input starts from the same state.
  void reset(const std::filesystem::path& dir) const {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir, ignored);
  }

 private:
  PrivateHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravolen-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("fuzz_support", "mkdtemp failed");
    root_ = std::filesystem::canonical(pattern);
    for (const char* sub : {"data", "config", "cache", "runtime", "system-data", "system-config"})
      std::filesystem::create_directories(root_ / sub);
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "system-data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "system-config").c_str(), 1);
    setenv("TMPDIR", root_.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
    setenv("GIO_USE_VFS", "local", 1);
    unsetenv("GIO_USE_PORTALS");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(instance().root_, ignored);
    });
  }
  std::filesystem::path root_;
};

// Tasks handed to "the main thread" by any thread; the harness runs them while it waits.
class MainQueue {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }
  // Runs queued tasks until `done` holds; false when the deadline passes first.
  bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }
  // Runs what is queued now without waiting.
  void drain() {
    run_until([this] {
      std::lock_guard lock(mutex_);
      return tasks_.empty();
    }, std::chrono::steady_clock::duration::zero());
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// A JSON answer body must parse: nlohmann's parser also refuses text that is not UTF-8.
inline bool is_json_text(std::string_view body) {
  return nlohmann::json::accept(body);
}

}  // namespace fuzz_support
