// Receives one waiting datagram without blocking; one implementation per platform, because platforms
// report an over-long datagram differently and the I/O library hides the difference only in part.
#pragma once

#include <cstddef>
#include <span>
#include <system_error>

#include <asio/ip/udp.hpp>

namespace ravolen {

// Receives at most buffer.size() bytes. A longer datagram gives asio::error::message_size (EMSGSIZE on
// Linux, WSAEMSGSIZE on Windows) and is consumed; no datagram gives would_block. The socket is non-blocking.
std::size_t receive_datagram(asio::ip::udp::socket& socket, std::span<char> buffer, std::error_code& error);

}  // namespace ravolen
