// Semantic versions: what parses, what is refused, and how versions rank.
#include "framework/semver.hpp"

#include <gtest/gtest.h>

namespace {

using framework::SemVer;

// Each case must round-trip: parse succeeds, every field matches, and to_string gives back the
// input byte for byte, so no accepted spelling may be normalised on output.
TEST(SemVer, ParsesAndWritesBack) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  const Case cases[] = {
      {"0.1.0", {0, 1, 0, {}, {}}},
      {"1.2.3-alpha.1", {1, 2, 3, {"alpha", "1"}, {}}},
      {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      // '-' is an identifier character, also right after the separator.
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0-0a.0", {1, 0, 0, {"0a", "0"}, {}}},
      {"1.0.0+001.a-b", {1, 0, 0, {}, {"001", "a-b"}}},
      {"1.0.0-rc+build-1", {1, 0, 0, {"rc"}, {"build-1"}}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = SemVer::parse(c.text);
    // ASSERT ends this case before the empty result is dereferenced, and the parser's message is
    // printed when it fails.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

TEST(SemVer, RefusesMalformedText) {
  const char* cases[] = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "1..3",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "a.b.c",
      " 1.2.3",
      "1.2.3 ",
      "v1.2.3",
      "-1.2.3",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-a..b",
      "1.2.3-a.",
      "1.2.3-01",
      "1.2.3-a.00",
      "1.2.3-a_b",
      "1.2.3+a$",
      "1.2.3-+b",
      "1.2.3+b+c",
      "1.2.-3",
      "+1.2.3",
      "1.2.3-é",
      "18446744073709551616.0.0",  // one past the largest number
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto parsed = SemVer::parse(text);
    ASSERT_FALSE(parsed.has_value());
    // Refusal alone is not enough: the error text must also quote the input it rejected.
    EXPECT_NE(parsed.error().find(text), std::string::npos) << "the message names the text: " << parsed.error();
  }
}

// Unparsable text is recorded as a test failure instead of aborting, and a default SemVer stands
// in so the comparison still runs.
SemVer v(const char* text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVer, PrecedenceFollowsTheStandardChain) {
  const char* chain[] = {
      "0.1.0-alpha", "0.1.0",        "0.1.1",         "0.2.0",      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",       "1.9.0",         "1.10.0",
      "1.11.0",      "2.0.0",
  };
  // All ordered pairs are checked, including each version against itself, and the index order is
  // the expected ranking. For example, chain[1] "0.1.0" against chain[0] "0.1.0-alpha" must give
  // greater, because 1 <=> 0 is greater.
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    for (std::size_t j = 0; j < std::size(chain); ++j) {
      SCOPED_TRACE(std::string(chain[i]) + " vs " + chain[j]);
      EXPECT_EQ(framework::compare_precedence(v(chain[i]), v(chain[j])), i <=> j);
    }
  }
}

TEST(SemVer, PrecedenceEdgeCases) {
  // Build metadata takes no part in precedence, though the versions differ.
  EXPECT_EQ(framework::compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  // Equality, unlike precedence, does look at build metadata.
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
  // Numeric identifiers rank below alphanumeric ones and compare as numbers, even beyond 64 bits.
  EXPECT_EQ(framework::compare_precedence(v("1.0.0-999"), v("1.0.0-a")), std::strong_ordering::less);
  // The 23-digit identifier does not fit in 64 bits, yet it must still rank above 100, so numeric
  // identifiers are compared by value without a fixed-width conversion.
  EXPECT_EQ(framework::compare_precedence(v("1.0.0-a.99999999999999999999999"), v("1.0.0-a.100")),
            std::strong_ordering::greater);
  // "0a" counts as alphanumeric despite its leading digit, so it ranks above the numeric "1".
  EXPECT_EQ(framework::compare_precedence(v("1.0.0-0a"), v("1.0.0-1")), std::strong_ordering::greater);
}

}  // namespace
