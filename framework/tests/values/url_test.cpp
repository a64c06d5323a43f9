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
      // Escapes of unreserved characters are decoded, others kept in upper case; blanks and bytes that no
      // URL holds are escaped; dot segments go.
      {"http://h/a/%7e%2f%2e%2E/b c\xc3\xbc", {"http", {}, "h", {}, "/a/~%2F../b%20c%C3%BC", {}, {}},
       "http://h/a/~%2F../b%20c%C3%BC"},
      {"http://%41/%2e%2E/x", {"http", {}, "A", {}, "/x", {}, {}}, "http://A/x"},
      // The host is kept decoded and written escaped, so that it cannot end early or read as an address.
      {"http://h%2F%40x/", {"http", {}, "h/@x", {}, "/", {}, {}}, "http://h%2F%40x/"},
      {"http://[fe80::1%25eth0]:1/", {"http", {}, "fe80::1%eth0", 1, "/", {}, {}}, "http://[fe80::1%25eth0]:1/"},
      {"http://[::ffff:192.0.2.1]/", {"http", {}, "::ffff:192.0.2.1", {}, "/", {}, {}}, "http://[::ffff:192.0.2.1]/"},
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
      "http://h/\0tail"sv,  // a parser of C strings would stop at the NUL and accept the front part
      "http://h/%zz"sv,
      "http://h/%4"sv,
      "http://[:]/"sv,
      "http://[1::2::3]/"sv,
      "http://[1:2:3:4:5:6:7]/"sv,
      "http://[192.0.2.1]/"sv,
      "http://%31.2.3.4/"sv,  // an address hidden behind escapes
      "http://\xff/"sv,
      "http://a%00b/"sv,
      "http://h:+80/"sv,
      "1a://h/"sv,
  };
  for (auto text : cases) {
    SCOPED_TRACE(std::string(text));
    auto parsed = Url::parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(parsed.error().empty());
  }
}

}  // namespace
