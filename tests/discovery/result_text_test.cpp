// The receive-failure result text that the discovery command composes itself.
#include "discovery.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

TEST(ReceiveErrorResult, StaysValidJsonHoldingTheExactText) {
  using namespace std::string_literals;
  // The texts cover quote, backslash, control characters, an embedded NUL (the s suffix keeps it
  // in the string), non-ASCII, DEL and the empty string.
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
    // parse throws on text that is not JSON, which fails the test.
    const auto parsed = nlohmann::json::parse(result);
    ASSERT_TRUE(parsed.is_object());
    ASSERT_EQ(parsed.size(), 1u);
    const auto& list = parsed.at("server_address");
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].get<std::string>(), text);
  }
  // The exact bytes fix the layout too: one space after the colon and none inside the brackets.
  EXPECT_EQ(ravolen::receive_error_result("x"), R"({"server_address": ["x"]})");
}

}  // namespace
