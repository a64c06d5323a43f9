// On Windows the receive fails with WSAEMSGSIZE for an over-long datagram, but the I/O library turns that
// into success with an unreliable count; so receive through Windows Sockets directly and keep the error.
#include "receive_datagram.hpp"

#include <winsock2.h>

namespace ravolen {

std::size_t receive_datagram(asio::ip::udp::socket& socket, std::span<char> buffer, std::error_code& error) {
  sockaddr_storage sender{};
  int sender_size = sizeof sender;
  const int received = ::recvfrom(socket.native_handle(), buffer.data(), static_cast<int>(buffer.size()), 0,
                                  reinterpret_cast<sockaddr*>(&sender), &sender_size);
  if (received == SOCKET_ERROR) {
    error = std::error_code(::WSAGetLastError(), asio::error::get_system_category());
    return 0;
  }
  error.clear();
  return static_cast<std::size_t>(received);
}

}  // namespace ravolen
