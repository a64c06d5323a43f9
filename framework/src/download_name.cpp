// The file name a download is offered under, made safe from what a server suggests.
#include "framework/download_name.hpp"

#include <cstddef>

#include "framework/utf8.hpp"

namespace framework {
namespace {

constexpr std::string_view fallback_name = "download";
// Why: the longest name most Linux file systems take (NAME_MAX).
constexpr std::size_t longest_name = 255;

// Length of the well-formed UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t code_point(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// Why the direction marks and overrides too: they make a name read otherwise than it is ("txt.exe" shown
// as "exe.txt").
bool is_unwanted(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const std::string text = decode_utf8_lossy(suggested);
  std::string_view last_part = text;
  if (auto slash = last_part.find_last_of("/\\"); slash != std::string_view::npos) last_part.remove_prefix(slash + 1);

  std::string name;
  for (std::size_t at = 0; at < last_part.size();) {
    const std::string_view sequence = last_part.substr(at, sequence_length(static_cast<unsigned char>(last_part[at])));
    at += sequence.size();
    if (is_unwanted(code_point(sequence))) continue;
    if (name.empty() && (sequence == "." || sequence == " ")) continue;
    if (name.size() + sequence.size() > longest_name) break;
    name += sequence;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? std::string(fallback_name) : name;
}

}  // namespace framework
