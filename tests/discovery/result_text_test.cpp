// The texts that the discovery command composes itself: error display texts and the receive-failure result.
#include "discovery.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <nlohmann/json.hpp>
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

TEST(ReceiveErrorResult, StaysValidJsonHoldingTheExactText) {
  using namespace std::string_literals;
  const std::string texts[] = {
      "Message too long (os error 90)",
      R"(quote " and backslash \ and solidus /)",
      "controls \b\f\n\r\t \x01\x1f and NUL \0 end"s,
      "non-ASCII \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 and DEL \x7f",
      "",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::string result = ravolen::receive_error_result(text);
    const auto parsed = nlohmann::json::parse(result);
    ASSERT_TRUE(parsed.is_object());
    ASSERT_EQ(parsed.size(), 1u);
    const auto& list = parsed.at("server_address");
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].get<std::string>(), text);
  }
  EXPECT_EQ(ravolen::receive_error_result("x"), R"({"server_address": ["x"]})");
}

}  // namespace
