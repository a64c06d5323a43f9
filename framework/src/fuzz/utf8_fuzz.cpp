// The lossy UTF-8 decoder against an independent decoder: a state machine over byte classes that
// replaces each maximal ill-formed subpart with one U+FFFD.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/utf8.hpp"

namespace {

enum ByteClass : std::uint8_t {
  ascii,          // 00..7F
  cont_low,       // 80..8F
  cont_mid,       // 90..9F
  cont_high,      // A0..BF
  never,          // C0, C1, F5..FF
  lead_two,       // C2..DF
  lead_e0,        // E0
  lead_three,     // E1..EC, EE, EF
  lead_ed,        // ED
  lead_f0,        // F0
  lead_four,      // F1..F3
  lead_f4,        // F4
  class_count
};

constexpr std::array<ByteClass, 256> make_class_table() {
  std::array<ByteClass, 256> table{};
  for (int b = 0; b < 256; ++b) {
    ByteClass c = never;
    if (b < 0x80) c = ascii;
    else if (b < 0x90) c = cont_low;
    else if (b < 0xA0) c = cont_mid;
    else if (b < 0xC0) c = cont_high;
    else if (b < 0xC2) c = never;
    else if (b < 0xE0) c = lead_two;
    else if (b == 0xE0) c = lead_e0;
    else if (b == 0xED) c = lead_ed;
    else if (b < 0xF0) c = lead_three;
    else if (b == 0xF0) c = lead_f0;
    else if (b < 0xF4) c = lead_four;
    else if (b == 0xF4) c = lead_f4;
    table[b] = c;
  }
  return table;
}
constexpr auto class_of = make_class_table();

// States: 0 between characters; 1..3 need that many more continuation bytes of any kind; 4..7 follow
// a lead byte whose next byte has a narrower range (E0, ED, F0, F4).
constexpr int reject = -1;
constexpr int transitions[8][class_count] = {
    //  asc  c80  c90  cA0  bad  2B   E0   3B   ED   F0   4B   F4
    {0, -1, -1, -1, -1, 1, 4, 2, 5, 6, 3, 7},         // 0
    {-1, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1},    // 1
    {-1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1},    // 2
    {-1, 2, 2, 2, -1, -1, -1, -1, -1, -1, -1, -1},    // 3
    {-1, -1, -1, 1, -1, -1, -1, -1, -1, -1, -1, -1},  // 4: after E0, A0..BF
    {-1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1},   // 5: after ED, 80..9F
    {-1, -1, 2, 2, -1, -1, -1, -1, -1, -1, -1, -1},   // 6: after F0, 90..BF
    {-1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},  // 7: after F4, 80..8F
};

std::string oracle_decode(std::string_view bytes) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t start = 0;
  int state = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int next = transitions[state][class_of[static_cast<unsigned char>(bytes[i])]];
    if (next == reject) {
      out += replacement;
      // A byte that cannot start a sequence is the whole subpart; otherwise it starts the next attempt.
      if (state == 0) ++i;
      state = 0;
      start = i;
      continue;
    }
    state = next;
    ++i;
    if (state == 0) {
      out.append(bytes.substr(start, i - start));
      start = i;
    }
  }
  if (state != 0) out += replacement;
  return out;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "utf8_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = framework::decode_utf8_lossy(bytes);
  if (decoded != oracle_decode(bytes)) fail("decoder and oracle disagree");
  if (framework::decode_utf8_lossy(decoded) != decoded) fail("decoded text is not well-formed UTF-8");
  return 0;
}
