// On Linux a datagram socket cuts an over-long datagram short and reports success: receive one byte more
// than the buffer holds, and a longer count is the message-too-long case.
#include "receive_datagram.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "discovery.hpp"

namespace ravolen {

std::size_t receive_datagram(asio::ip::udp::socket& socket, std::span<char> buffer, std::error_code& error) {
  std::array<char, receive_buffer_size + 1> staging{};
  asio::ip::udp::endpoint sender;
  const std::size_t limit = std::min(buffer.size(), receive_buffer_size);
  const std::size_t received = socket.receive_from(asio::buffer(staging.data(), limit + 1), sender, 0, error);
  if (error) return 0;
  if (received > limit) {
    error = make_error_code(asio::error::message_size);
    return 0;
  }
  std::memcpy(buffer.data(), staging.data(), received);
  return received;
}

}  // namespace ravolen
