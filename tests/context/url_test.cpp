// Absolute URLs: components as parsed, text written back, and refused input.
#include "framework/url.hpp"

#include <gtest/gtest.h>

namespace {

using framework::Url;

TEST(Url, ParsesComponentsAndWritesBack) {
  struct Case {
    const char* text;
    Url expected;
    const char* written;  // the text to_string gives back
  };
  const Case cases[] = {
      {"http://localhost:1420/", {"http", {}, "localhost", 1420, "/", {}, {}}, "http://localhost:1420/"},
      {"https://u:p@example.test/a%2Fb?x=%20y#top",
       {"https", "u:p", "example.test", {}, "/a%2Fb", "x=%20y", "top"},
       "https://u:p@example.test/a%2Fb?x=%20y#top"},
      {"http://[::1]:8080/x", {"http", {}, "::1", 8080, "/x", {}, {}}, "http://[::1]:8080/x"},
      // No authority at all, and an authority with an empty host, are told apart.
      {"mailto:someone@example.test",
       {"mailto", {}, {}, {}, "someone@example.test", {}, {}},
       "mailto:someone@example.test"},
      {"file:///tmp/x", {"file", {}, "", {}, "/tmp/x", {}, {}}, "file:///tmp/x"},
      {"app://localhost", {"app", {}, "localhost", {}, "", {}, {}}, "app://localhost"},
      // An empty query and fragment are kept apart from none.
      {"http://h/?#", {"http", {}, "h", {}, "/", "", ""}, "http://h/?#"},
      {"HTTP://h/", {"http", {}, "h", {}, "/", {}, {}}, "http://h/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Url::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
    EXPECT_EQ(parsed->to_string(), c.written);
  }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  using namespace std::string_view_literals;
  const std::string_view cases[] = {
      ""sv,
      "/relative/path"sv,
      "localhost"sv,
      "http://h:99999/"sv,
      "http://h:port/"sv,
      "http://[::1/"sv,
      "http://h/\0tail"sv,  // GLib would stop at the NUL and accept the front part
  };
  for (auto text : cases) {
    SCOPED_TRACE(std::string(text));
    auto parsed = Url::parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(parsed.error().empty());
  }
}

}  // namespace
