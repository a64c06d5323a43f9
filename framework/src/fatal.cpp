// Fatal-error reports and the process entry's error boundary.
#include "framework/fatal.hpp"

#include <cstdio>
#include <string>

#include "main_thread.hpp"
#include "standard_error.hpp"

namespace framework {
namespace {

// Empty until set_current_thread_name runs on this thread; each thread has its own.
thread_local std::string thread_name;

std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

void write_report(std::string_view message, const std::source_location& where) {
  // For example "thread 'main' failed at a.cpp:10:5:" on one line, then the message on the next.
  std::string report = "thread '" + current_thread_name() + "' failed at " + location_text(where) + ":\n";
  report += message;
  write_stderr_line(report);
}

}  // namespace

void set_current_thread_name(std::string name) { thread_name = std::move(name); }

const std::string& current_thread_name() {
  static const std::string unnamed = "<unnamed>";
  static const std::string main_name = "main";
  // A set name wins; otherwise the main thread reads "main" and any other "<unnamed>".
  if (!thread_name.empty()) return thread_name;
  return on_main_thread() ? main_name : unnamed;
}

void write_stderr_line(std::string_view line) noexcept {
  // Why: one write per line keeps reports of concurrent threads from interleaving.
  std::string buffer;
  // Building the buffer can throw on allocation; the fallback then writes the line and newline
  // separately, which can interleave.
  try {
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
  } catch (...) {
    write_standard_error(line);
    write_standard_error("\n");
    return;
  }
  write_standard_error(buffer);
}

void panic(std::string_view message, std::source_location where) {
  // Reported here, before the throw, which is why report_escaped_exception stays silent for
  // FatalError.
  write_report(message, where);
  throw FatalError(std::string(message));
}

void report_escaped_exception(std::exception_ptr error, std::source_location where) {
  try {
    // Rethrown only to sort the error by type; nothing leaves this function.
    std::rethrow_exception(error);
  } catch (const FatalError&) {
    // Already reported where it was raised.
  } catch (const std::exception& e) {
    write_report(e.what(), where);
  } catch (...) {
    write_report("unknown exception", where);
  }
}

// Returns 0 when body returns and fatal_exit_status for any exception, after reporting it.
int run_process_entry(void (*body)()) noexcept {
  try {
    body();
    return 0;
  } catch (...) {
    report_escaped_exception(std::current_exception());
    return fatal_exit_status;
  }
}

}  // namespace framework
