// Test helpers for the page services on Linux: a temporary directory, an environment override, an
// unprivileged child and an entry swapper; and the recorded call of service_call.hpp.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "service_call.hpp"

namespace services_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravolen-services-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolved, so that expected paths compare equal to the services' resolved ones.
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets or unsets one variable and restores the old value when it goes.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~EnvOverride() { apply(old_); }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Runs body in a forked child, as the user "nobody" when the tests run as root (permission bits stop
// nothing for root), with dir handed over to that user. The body's result comes back through a pipe;
// nothing when privileges could not be dropped or the child did not finish.
template <class Result, class Body>
std::optional<Result> run_unprivileged(const std::filesystem::path& dir, Body body) {
  static_assert(std::is_trivially_copyable_v<Result>);
  constexpr uid_t nobody = 65534;
  if (::geteuid() == 0 && ::chown(dir.c_str(), nobody, nobody) != 0) return std::nullopt;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
      ::_exit(77);
    Result result = body();
    bool sent = ::write(pipe_fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  Result result{};
  ssize_t got = ::read(pipe_fds[0], &result, sizeof result);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != static_cast<ssize_t>(sizeof result)) return std::nullopt;
  return result;
}

// Swaps two directory entries (a directory and a link, say) back and forth as fast as it can, until it goes.
class EntrySwapper {
 public:
  EntrySwapper(std::filesystem::path a, std::filesystem::path b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] {
          while (!stop_.load(std::memory_order_relaxed))
            if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
        }) {}
  ~EntrySwapper() {
    stop_ = true;
    thread_.join();
  }
  EntrySwapper(const EntrySwapper&) = delete;
  EntrySwapper& operator=(const EntrySwapper&) = delete;
  long swaps() const { return swaps_.load(); }

 private:
  std::filesystem::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

}  // namespace services_test
