// On Linux a datagram socket cuts an over-long datagram short and reports success: receive into the buffer
// and one spare byte after it, and a count that reaches the spare byte is the message-too-long case.
#include "receive_datagram.hpp"

#include <array>

namespace ravolen {

std::size_t receive_datagram(asio::ip::udp::socket& socket, std::span<char> buffer, std::error_code& error) {
  char spare = 0;
  const std::array<asio::mutable_buffer, 2> parts{asio::buffer(buffer.data(), buffer.size()), asio::buffer(&spare, 1)};
  asio::ip::udp::endpoint sender;
  const std::size_t received = socket.receive_from(parts, sender, 0, error);
  if (error) return 0;
  if (received > buffer.size()) {
    error = make_error_code(asio::error::message_size);
    return 0;
  }
  return received;
}

}  // namespace ravolen
