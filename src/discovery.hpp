// The discovery probe: one UDP broadcast to the servers' port and the first reply, as the page's result text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>

namespace ravolen {

// Value: the result text that answers the page's call. Error: the failure text that rejects it.
using CommandOutcome = std::expected<std::string, std::string>;

inline constexpr std::string_view probe_bind_address = "0.0.0.0:0";
inline constexpr std::string_view discovery_target = "255.255.255.255:5959";
inline constexpr std::uint16_t discovery_port = 5959;
inline constexpr std::string_view probe_payload = "Ravolen App";
inline constexpr std::size_t receive_buffer_size = 1024;
inline constexpr std::chrono::seconds reply_timeout{3};
inline constexpr std::string_view timeout_result_text = R"({"server_address": ["Timeout: No response received"]})";

// Broadcasts the probe and waits for the first reply. Set-up and send errors fail the call; the reply, a
// failed receive and the time-out are all result texts. The socket is closed before the outcome is returned.
asio::awaitable<CommandOutcome> broadcast_probe();

// The page command `send_and_receive_udp`: the outcome of `broadcast_probe`, unchanged.
asio::awaitable<CommandOutcome> send_and_receive_udp();

// For an operating-system error, the system's message without trailing white space, then " (os error N)";
// for an error that the I/O library raises itself, its own message.
std::string error_display_text(const std::error_code& error);

// The result text for a failed receive: a one-entry `server_address` list that holds exactly `error_text`.
std::string receive_error_result(std::string_view error_text);

}  // namespace ravolen
