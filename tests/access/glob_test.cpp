// Glob patterns as the grants and scopes use them: '*' any run, '?' one character, the rest literal.
#include <string>

#include <gtest/gtest.h>

#include "framework/glob.hpp"

namespace {

TEST(GlobPattern, MatchesWholeTexts) {
  struct Case {
    const char* pattern;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mains", false},
      {"main", "mai", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"side-*", "side-", true},
      {"side-*", "side-left", true},
      {"side-*", "aside-left", false},
      {"*.json", "config.json", true},
      {"*.json", "config.json.bak", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**x", "yyx", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "\xC3\xA9", true},            // one character of two bytes
      {"?", "\xE2\x82\xAC", true},        // three bytes
      {"?", "\xF0\x9F\x98\x80", true},    // four bytes
      {"??", "\xC3\xA9", false},
      {"a?c", "a\xE2\x82\xAC" "c", true},
      {"*?", "", false},
      {"*\xC3\xA9", "caf\xC3\xA9", true},
      {"https://example.com/*", "https://example.com/index.html", true},
      {"https://example.com/*", "https://example.org/index.html", false},
      {"[ab]", "a", false},  // brackets are literal
      {"[ab]", "[ab]", true},
      {"a\\*", "a\\xyz", true},  // so is the backslash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    const auto pattern = framework::GlobPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->matches(c.text), c.matches);
  }
}

TEST(GlobPattern, StaysFastOnPathologicalPatterns) {
  // Back-tracking over every star would take exponential time here.
  const auto pattern = framework::GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_FALSE(pattern->matches(std::string(5000, 'a')));
}

}  // namespace
