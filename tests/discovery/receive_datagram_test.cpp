// The receive step of discovery over a loopback socket pair: what fits, what is one byte too long, what is empty.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "discovery.hpp"
#include "receive_datagram.hpp"

namespace {

using asio::ip::udp;

class ReceiveDatagram : public ::testing::Test {
 protected:
  ReceiveDatagram() {
    receiver_.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
    receiver_.non_blocking(true);
    sender_.connect(receiver_.local_endpoint());
  }

  // Sends one datagram and receives it, waiting (within a bound) until it has arrived.
  std::size_t send_and_receive(const std::string& datagram, std::error_code& error) {
    EXPECT_EQ(sender_.send(asio::buffer(datagram)), datagram.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t received = 0;
    do {
      received = ravolen::receive_datagram(receiver_, buffer_, error);
      if (error != asio::error::would_block) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return received;
  }

  asio::io_context io_;
  udp::socket receiver_{io_, udp::v4()};
  udp::socket sender_{io_, udp::v4()};
  std::array<char, ravolen::receive_buffer_size> buffer_{};
};

TEST_F(ReceiveDatagram, TakesUpToTheBufferAndReportsOneByteMoreAsTooLong) {
  struct Case {
    std::size_t size;
    bool too_long;
  };
  for (const Case c : {Case{ravolen::receive_buffer_size, false}, Case{ravolen::receive_buffer_size + 1, true},
                       Case{0, false}, Case{1, false}, Case{4000, true}}) {
    SCOPED_TRACE(c.size);
    std::string datagram(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) datagram[i] = static_cast<char>('a' + i % 26);
    std::error_code error;
    const std::size_t received = send_and_receive(datagram, error);
    if (c.too_long) {
      EXPECT_EQ(error, asio::error::message_size) << error.message();
      EXPECT_EQ(received, 0u);
    } else {
      ASSERT_FALSE(error) << error.message();
      ASSERT_EQ(received, c.size);
      EXPECT_EQ(std::string(buffer_.data(), received), datagram);
    }
    // Each datagram is consumed, the too-long one included: nothing is left waiting.
    EXPECT_EQ(ravolen::receive_datagram(receiver_, buffer_, error), 0u);
    EXPECT_EQ(error, asio::error::would_block) << error.message();
  }
}

}  // namespace
