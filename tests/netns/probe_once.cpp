// Runs the discovery command once through Windows Sockets and writes its outcome to a file, for
// wine_probe_test.py. Output goes to a file, not a pipe: Wine's services could hold a pipe open.
// Usage: probe_once.exe OUTPUT_FILE
// Output, one item a line: "result" or "failure", the text in hex, the elapsed milliseconds, and the
// display text of the message-too-long error (WSAEMSGSIZE) in hex, for the over-long reply's case.
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>

#include "discovery.hpp"

namespace {

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: probe_once.exe OUTPUT_FILE\n");
    return 2;
  }
  asio::io_context io;
  std::optional<ravolen::CommandOutcome> outcome;
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(io, ravolen::send_and_receive_udp(), [&](std::exception_ptr error, ravolen::CommandOutcome result) {
    if (error) std::rethrow_exception(error);
    outcome = std::move(result);
  });
  io.run();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!outcome) return 1;

  std::ofstream out(argv[1], std::ios::binary);
  out << (outcome->has_value() ? "result" : "failure") << '\n'
      << hex(outcome->has_value() ? **outcome : outcome->error()) << '\n'
      << elapsed.count() << '\n'
      << hex(ravolen::error_display_text(make_error_code(asio::error::message_size))) << '\n';
  return out ? 0 : 1;
}
