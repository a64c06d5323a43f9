// JSON string encoding: exact bytes, and agreement with nlohmann-json's writer on valid UTF-8.
#include "json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace {

using ravolen::json_string;
using ravolen::json_string_body;

// Each case checks the bare body and that json_string is exactly that body in double quotes.
TEST(JsonText, EscapesExactly) {
  struct Case {
    std::string text;
    std::string body;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"say \"hi\"", R"(say \"hi\")"},
      {R"(C:\dir\)", R"(C:\\dir\\)"},
      {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x01\x0b\x1a\x1f", R"(\u0001\u000b\u001a\u001f)"},
      {" /\x7f", " /\x7f"},
      {"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // Bytes that are not UTF-8 are copied, not altered or rejected.
      {"\xff\xc0", "\xff\xc0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(json_string_body(c.text), c.body);
    EXPECT_EQ(json_string(c.text), "\"" + c.body + "\"");
  }
}

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes for U+0080 to U+07FF; e.g. U+00E9 gives 0xC0|(0xE9>>6)=0xC3 and
    // 0x80|(0xE9&0x3F)=0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Four bytes up to U+10FFFF; surrogates are not checked here, so callers must not pass them.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

TEST(JsonText, AgreesWithNlohmannOnValidUtf8) {
  // Every single ASCII character, then random strings weighted towards ASCII and control characters.
  for (int c = 0; c < 0x80; ++c) {
    const std::string text(1, static_cast<char>(c));
    ASSERT_EQ(json_string(text), nlohmann::json(text).dump()) << "character " << c;
  }
  // A fixed seed makes every run draw the same strings, so a failure repeats.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::uint32_t> ascii(0, 0x7F);
  // The range is 0x800 short of the top so that shifting values at or above 0xD800 up by 0x800
  // skips the surrogates: 0xD800 becomes 0xE000 and the top 0x10F7FF becomes 0x10FFFF.
  std::uniform_int_distribution<std::uint32_t> scalar(0x80, 0x10FFFF - 0x800);
  std::uniform_int_distribution<int> length(0, 30);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) {
      if (kind(random) < 7) {
        append_utf8(text, ascii(random));
      } else {
        std::uint32_t cp = scalar(random);
        if (cp >= 0xD800) cp += 0x800;  // skip the surrogates
        append_utf8(text, cp);
      }
    }
    ASSERT_EQ(json_string(text), nlohmann::json(text).dump());
    // Parsing the encoding back must give the original bytes.
    ASSERT_EQ(nlohmann::json::parse(json_string(text)).get<std::string>(), text);
  }
}

}  // namespace
