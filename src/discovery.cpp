// The discovery probe: one UDP broadcast to the servers' port and the first reply, as the page's result text.
#include "discovery.hpp"

#include <array>
#include <charconv>
#include <tuple>
#include <utility>
#include <variant>

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "framework/os_error.hpp"
#include "framework/utf8.hpp"
#include "json_text.hpp"
#include "receive_datagram.hpp"

namespace ravolen {

namespace {

using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

// Expected outcomes (errors, cancellation by the deadline) come back as values, not exceptions.
constexpr auto as_result = asio::experimental::as_tuple(asio::use_awaitable);

// A literal "a.b.c.d:port" text; no name is looked up.
std::expected<udp::endpoint, std::error_code> parse_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(make_error_code(asio::error::invalid_argument));
  std::error_code error;
  const auto address = asio::ip::make_address(std::string(text.substr(0, colon)), error);
  if (error) return std::unexpected(error);
  const std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, parse_error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (parse_error != std::errc{} || end != port_text.data() + port_text.size() || port_text.empty()) {
    return std::unexpected(make_error_code(asio::error::invalid_argument));
  }
  return udp::endpoint(address, port);
}

// Waits for one datagram until the deadline and makes the result text of it. The caller closes the socket.
// The receive itself never waits: the call waits for readability, then receives without blocking. Why: on
// Windows an overlapped receive of an over-long datagram that fails at once can complete twice in the I/O
// library (seen under Wine as a crash); a non-blocking receive reports it exactly once.
asio::awaitable<std::string> receive_reply(udp::socket& socket) {
  std::array<char, receive_buffer_size> buffer{};
  // The deadline counts from here, after the send has completed.
  asio::steady_timer deadline(socket.get_executor(), reply_timeout);
  std::error_code error;
  socket.non_blocking(true, error);
  if (error) co_return receive_error_result(error_display_text(error));

  for (;;) {
    // At every wake-up the receive comes first, so a datagram that is ready when the deadline passes is taken.
    const std::size_t received = receive_datagram(socket, buffer, error);
    if (error != asio::error::would_block && error != asio::error::try_again) {
      // An over-long datagram is an error here: EMSGSIZE on Linux, WSAEMSGSIZE (10040) on Windows.
      if (error) co_return receive_error_result(error_display_text(error));
      co_return framework::decode_utf8_lossy(std::string_view(buffer.data(), received));
    }
    if (deadline.expiry() <= std::chrono::steady_clock::now()) co_return std::string(timeout_result_text);
    auto woke = co_await (socket.async_wait(udp::socket::wait_read, as_result) || deadline.async_wait(as_result));
    if (woke.index() == 0) {
      const auto [wait_error] = std::get<0>(woke);
      if (wait_error) co_return receive_error_result(error_display_text(wait_error));
    }
  }
}

CommandOutcome fail(std::error_code error) { return std::unexpected(error_display_text(error)); }

}  // namespace

std::string error_display_text(const std::error_code& error) {
  const auto& category = error.category();
  if (category != asio::error::get_system_category() && category != std::system_category()) {
    return error.message();
  }
  return framework::os_error_text(error.value());
}

std::string receive_error_result(std::string_view error_text) {
  return R"({"server_address": [")" + json_string_body(error_text) + R"("]})";
}

asio::awaitable<CommandOutcome> broadcast_probe() {
  const auto local = parse_socket_address(probe_bind_address);
  if (!local) co_return fail(local.error());
  const auto target = parse_socket_address(discovery_target);
  if (!target) co_return fail(target.error());

  // Destroying the socket closes it, so a call that is dropped while it waits leaves nothing open.
  udp::socket socket(co_await asio::this_coro::executor);
  std::error_code error;
  socket.open(local->protocol(), error);
  if (!error) socket.bind(*local, error);
  if (!error) socket.set_option(asio::socket_base::broadcast(true), error);
  if (error) {
    std::error_code ignored;
    socket.close(ignored);
    co_return fail(error);
  }

  // The byte count is not checked: a datagram socket sends the whole payload or fails.
  const auto [send_error, sent] = co_await socket.async_send_to(asio::buffer(probe_payload), *target, as_result);
  std::ignore = sent;
  if (send_error) {
    std::error_code ignored;
    socket.close(ignored);
    co_return fail(send_error);
  }

  std::string result = co_await receive_reply(socket);
  std::error_code ignored;
  socket.close(ignored);
  co_return result;
}

asio::awaitable<CommandOutcome> send_and_receive_udp() { co_return co_await broadcast_probe(); }

}  // namespace ravolen
