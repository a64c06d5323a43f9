// Lossy UTF-8 decoding: known cases, and agreement with Python's "replace" decoder on random bytes.
#include "framework/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using framework::decode_utf8_lossy;

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string replaced(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += fffd;
  return out;
}

TEST(Utf8Lossy, ReplacesMaximalSubparts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // In the standard example F1 80 80 is a cut-off four-byte form and gives one replacement, E1 80
  // and C2 one each, then 80 one and 80 BF two, making the counts 3, 1 and 2.
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii with NUL and line break", std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
      {"valid 2, 3 and 4 byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      // The example of the Unicode standard for the substitution of maximal subparts.
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + replaced(3) + "b" + replaced(1) + "c" + replaced(2) + "d"},
      {"lone continuation bytes", "\x80\xBF", replaced(2)},
      {"overlong two-byte form", "\xC0\xAF", replaced(2)},
      {"overlong three-byte form", "\xE0\x80\xAF", replaced(3)},
      {"surrogate", "\xED\xA0\x80", replaced(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", replaced(4)},
      {"bytes that never occur", "\xF5\xFE\xFF", replaced(3)},
      {"truncated at the end", "x\xF0\x9F\x98", "x" + replaced(1)},
      {"truncated before ASCII", "\xE2\x82z", replaced(1) + "z"},
      {"truncated before a new lead", "\xE2\xC3\xA9", replaced(1) + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
  }
}

// Two lowercase hex digits per byte, the same form as Python's bytes.hex(), so lines compare as
// text.
std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

// Bytes drawn so that lead bytes, their boundary continuation bytes and plain ASCII all occur often.
std::vector<std::string> random_byte_strings(std::size_t count) {
  // Besides leads and ASCII, the list holds continuation bytes at 80, 8F, 90, 9F, A0 and BF, where
  // the allowed second-byte ranges after E0, ED, F0 and F4 begin and end.
  static constexpr unsigned char interesting[] = {0x00, 0x0A, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                                  0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,
                                                  0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFE, 0xFF};
  // A fixed seed keeps the 20000 inputs the same on every run.
  std::mt19937 random(5959);
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> pick(0, sizeof interesting - 1);
  std::uniform_int_distribution<int> any_byte(0, 255);
  // One byte in three is drawn uniformly from 0 to 255, the rest from the list.
  std::uniform_int_distribution<int> coin(0, 2);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string bytes;
    for (int n = length(random); n > 0; --n) {
      bytes += static_cast<char>(coin(random) == 0 ? any_byte(random) : interesting[pick(random)]);
    }
    out.push_back(std::move(bytes));
  }
  return out;
}

// The inputs go to Python as hex lines and its decodings come back the same way, compared line by
// line with decode_utf8_lossy.
TEST(Utf8Lossy, AgreesWithPythonReplaceDecoder) {
#ifdef _WIN32
  GTEST_SKIP() << "Python runs on the build machine, not under Wine; the Linux build compares with it";
#endif
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << python << " is needed to compare with its decoder";

  const auto inputs = random_byte_strings(20000);
  const std::string base = testing::TempDir() + "utf8_lossy_" + std::to_string(getpid());
  {
    std::ofstream in(base + ".in");
    // Hex keeps arbitrary bytes, newlines and NUL included, intact in a line-based file.
    for (const auto& bytes : inputs) in << to_hex(bytes) << '\n';
  }
  const std::string script =
      "import sys\n"
      "with open(sys.argv[1]) as f, open(sys.argv[2], 'w') as out:\n"
      "    for line in f:\n"
      "        text = bytes.fromhex(line.strip()).decode('utf-8', 'replace')\n"
      "        out.write(text.encode('utf-8').hex() + '\\n')\n";
  {
    std::ofstream(base + ".py") << script;
  }
  const std::string command = python + " " + base + ".py " + base + ".in " + base + ".out";
  // A nonzero exit from the shell or the script fails the test before any comparison.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream out(base + ".out");
  std::string expected;
  for (const auto& bytes : inputs) {
    // One output line is expected per input line, in the same order.
    ASSERT_TRUE(std::getline(out, expected)) << "Python gave fewer lines than it was sent";
    ASSERT_EQ(to_hex(decode_utf8_lossy(bytes)), expected) << "input " << to_hex(bytes);
  }
  for (const char* suffix : {".in", ".py", ".out"}) std::remove((base + suffix).c_str());
}

}  // namespace
