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
    EXPECT_EQ(parsed->to_string().value_or("<error>"), c.written);
  }
}

// Whatever parses is either written back as a text that parses to the same URL, or refused with an error.
TEST(Url, WritesBackWhatItParsesOrSaysWhyNot) {
  struct Case {
    const char* text;
    bool writable;
  };
  const Case cases[] = {
      {"a:/.//x", false},  // the path "//x" without a host would read as a host
      {"a:/..//x", false},
      {"a:/./x//y", true},
      {"a:.//x", true},
      {"a:", true},
      {"a:b:c", true},
      {"a:?", true},
      {"a:#", true},
      {"a://", true},
      {"a:///", true},
      {"a:////x", true},  // an empty host, so "//x" stays a path
      {"a://@h:/p", true},
      {"http://h:0/", true},
      {"http://h:65535", true},
      {"http://[::1]", true},
      {"http://h:/", true},
      {"http://%41/%2e%2E/x", true},
      {"http://h/a/./b/../c?q=/../#/../", true},
      {"http://u:p@h/", true},
      {"x-y.z+w://h/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Url::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    auto written = parsed->to_string();
    ASSERT_EQ(written.has_value(), c.writable) << (written ? *written : written.error());
    if (!written) {
      EXPECT_FALSE(written.error().empty());
      continue;
    }
    auto again = Url::parse(*written);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *parsed) << *written;
  }
}

// Components set by hand that no URL text can hold are refused, not written wrongly.
TEST(Url, RefusesToWriteImpossibleComponents) {
  using namespace std::string_literals;
  const Url cases[] = {
      {"", {}, "h", {}, "/", {}, {}},
      {"1a", {}, "h", {}, "/", {}, {}},
      {"http", {}, "h", 65536, "/", {}, {}},
      {"http", {}, "h", -1, "/", {}, {}},
      {"http", {}, "h", {}, "relative", {}, {}},
      {"http", "u", {}, {}, "/", {}, {}},
      {"a", {}, {}, {}, "//x", {}, {}},
      {"http", {}, "h", {}, "/a\0b"s, {}, {}},
      {"http", {}, "h", {}, "/", "q\0"s, {}},
  };
  for (const auto& url : cases) {
    SCOPED_TRACE(url.scheme + " " + url.path);
    auto written = url.to_string();
    ASSERT_FALSE(written.has_value()) << *written;
    EXPECT_FALSE(written.error().empty());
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
