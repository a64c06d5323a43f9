// The JSON string encoder: for any text (bytes made UTF-8 by the lossy decoder) the encoding parses as
// one JSON string that holds exactly that text, and the body is the string between its quotes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/utf8.hpp"
#include "json_text.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "json_text_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = framework::decode_utf8_lossy({reinterpret_cast<const char*>(data), size});
  const std::string encoded = ravolen::json_string(text);
  if (encoded != '"' + ravolen::json_string_body(text) + '"') fail("json_string is not the body in quotes");
  const auto parsed = nlohmann::json::parse(encoded, nullptr, false);
  if (parsed.is_discarded()) fail("the encoding does not parse");
  if (!parsed.is_string()) fail("the encoding is not one JSON string");
  if (parsed.get_ref<const std::string&>() != text) fail("the encoding does not round-trip");
  return 0;
}
