// Test helpers for the page services on Linux: a temporary directory, an environment override, an
// unprivileged child and an entry swapper; and the recorded call of service_call.hpp.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// What an unprivileged child gave back: its result, or why there is none. Only a child that could
// not drop its privileges (an environment without the right to change user) is a reason to skip.
template <class Result>
struct ChildRun {
  std::optional<Result> result;
  bool cannot_drop_privileges = false;
  std::string failure;  // what went wrong when there is no result: the child's status, say
};

// The exit status of a child that could not become the unprivileged user.
inline constexpr int cannot_drop_privileges_status = 77;

inline std::string describe_child_status(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return "the child was killed by signal " + std::to_string(WTERMSIG(status)) + " (SIG" + (name ? name : "?") + ")";
  }
  if (WIFEXITED(status)) return "the child exited with status " + std::to_string(WEXITSTATUS(status));
  return "the child ended with wait status " + std::to_string(status);
}

// Runs body in a forked child, as the user "nobody" when the tests run as root (permission bits stop
// nothing for root), with dir handed over to that user. The body's result comes back through a pipe.
// A child that crashes, is killed, ends with a sanitizer's status or sends a short result is a failure.
template <class Result, class Body>
ChildRun<Result> run_unprivileged(const std::filesystem::path& dir, Body body) {
  static_assert(std::is_trivially_copyable_v<Result>);
  constexpr uid_t nobody = 65534;
  ChildRun<Result> run;
  if (::geteuid() == 0 && ::chown(dir.c_str(), nobody, nobody) != 0) {
    run.failure = "could not hand " + dir.string() + " over to nobody";
    return run;
  }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    run.failure = "pipe failed";
    return run;
  }
  std::fflush(nullptr);  // what is buffered is not written twice
  pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    run.failure = "fork failed";
    return run;
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
      ::_exit(cannot_drop_privileges_status);
    // Why: an exception must not reach the test framework inside the child, which would go on with
    // the rest of the tests there.
    try {
      Result result = body();
      bool sent = ::write(pipe_fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
      ::_exit(sent ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  ::close(pipe_fds[1]);
  Result result{};
  ssize_t got = ::read(pipe_fds[0], &result, sizeof result);
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == cannot_drop_privileges_status) {
    run.cannot_drop_privileges = true;
    run.failure = "could not run as an unprivileged user";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.failure = describe_child_status(status);
  } else if (got != static_cast<ssize_t>(sizeof result)) {
    run.failure = "the child sent " + std::to_string(got) + " of " + std::to_string(sizeof result) + " bytes";
  } else {
    run.result = result;
  }
  return run;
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
