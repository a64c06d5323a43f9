// Error display texts on Linux: the C library's wording and the errno value.
#include "discovery.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <string>

namespace {

TEST(ErrorDisplayText, NamesTheSystemMessageAndCode) {
  struct Case {
    std::error_code error;
    std::string text;
  };
  const Case cases[] = {
      {make_error_code(asio::error::network_unreachable), "Network is unreachable (os error 101)"},
      {std::error_code(EMSGSIZE, std::system_category()), "Message too long (os error 90)"},
      {make_error_code(asio::error::message_size), "Message too long (os error 90)"},
      // The system's wording, not the I/O library's own "Operation aborted.".
      {make_error_code(asio::error::operation_aborted), "Operation canceled (os error 125)"},
      // Errors that the I/O library raises itself keep its message and carry no code.
      {make_error_code(asio::error::eof), "End of file"},
      {make_error_code(asio::error::host_not_found), "Host not found (authoritative)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ravolen::error_display_text(c.error), c.text);
  }
}

}  // namespace
