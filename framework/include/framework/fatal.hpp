// Fatal errors: a report on standard error naming the thread, the source location and the message.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace framework {

// Thrown by `panic` after the report is written; it unwinds to the nearest error boundary.
class FatalError : public std::exception {
 public:
  explicit FatalError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

inline constexpr int fatal_exit_status = 101;

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Writes the report for an exception that reached an error boundary without going through `panic`.
void report_escaped_exception(std::exception_ptr error, std::source_location where = std::source_location::current());

// The name that reports give the calling thread ("main" for the process's first thread).
void set_current_thread_name(std::string name);
const std::string& current_thread_name();

// Writes one line to standard error without allocating.
void write_stderr_line(std::string_view line) noexcept;

// Runs `body` as the process's entry: 0 when it returns, 101 when a fatal error escapes it.
int run_process_entry(void (*body)()) noexcept;

}  // namespace framework
