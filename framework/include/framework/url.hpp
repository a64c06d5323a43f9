// A parsed absolute URL.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// Components as written: percent-encoding is kept, so to_string gives back an equivalent text.
struct Url {
  std::string scheme;
  std::optional<std::string> userinfo;
  std::optional<std::string> host;  // absent when the URL has no authority ("mailto:a@b")
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  static std::expected<Url, std::string> parse(std::string_view text);
  // The URL's text, or an error for components that no URL text can hold (such as a path that begins
  // with "//" when there is no host: "a:/.//x" parses to that, and written back it would read as a host).
  std::expected<std::string, std::string> to_string() const;

  bool operator==(const Url&) const = default;
};

// Every "%XX" escape of the text decoded; nothing when a '%' is not followed by two hex digits.
std::optional<std::string> decode_percent_escapes(std::string_view text);

// Every "%XX" escape of the text decoded; a '%' not followed by two hex digits stays as it is.
std::string decode_percent_escapes_leniently(std::string_view text);

// True when the texts are equal but for the case of ASCII letters, as schemes and host names compare.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// The text with its ASCII letters in lower case, as header names and schemes are kept.
std::string ascii_lower(std::string_view text);

}  // namespace framework
