// Absolute URLs (RFC 3986), parsed and written back with percent-encoding kept as written.
// Lenient where the web is: blanks and other bytes no URL may hold are percent-encoded, not refused.
#include "framework/url.hpp"

#include "framework/utf8.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace framework {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
// Printable ASCII other than the blank.
bool is_graphic(char c) { return c > 0x20 && c < 0x7f; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
int hex_value(char c) { return is_digit(c) ? c - '0' : to_lower(c) - 'a' + 10; }

bool is_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return false;
  for (char c : text) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

using Parsed = std::expected<std::string, std::string>;

// A component as it is kept: escapes of unreserved characters decoded, other escapes in upper case,
// bytes that no URL holds escaped. A '%' without two hex digits after it is an error.
Parsed normalize_component(std::string_view text, std::string_view what) {
  // Upper-case hex digits for escapes made here, indexed by a byte's high and low four bits; 0x0A
  // becomes "%0A".
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Builds the component one source byte at a time; an escape consumes three bytes, so `i` moves
  // past its two digits at the end of that branch.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // The check needs two more bytes after the '%': in "a%4" (size 3) the '%' is at 1, and 1 + 2
      // = 3 is not below the size, so it fails.
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2]))
        return std::unexpected("invalid percent-encoding in the " + std::string(what));
      const char decoded = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // "%7e" becomes "~", while "%2f" stays escaped and becomes "%2F", so two spellings of the
      // same URL end up the same text.
      if (is_unreserved(decoded)) {
        out += decoded;
      } else {
        out += '%';
        out += to_upper(text[i + 1]);
        out += to_upper(text[i + 2]);
      }
      i += 2;
    } else if (!is_graphic(c)) {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// Every escape decoded (host names are compared decoded).
Parsed decode_component(std::string_view text, std::string_view what) {
  // Unlike normalize_component, every escape is decoded, reserved characters included, so the host
  // is compared as the bytes it names.
  auto decoded = decode_percent_escapes(text);
  if (!decoded) return std::unexpected("invalid percent-encoding in the " + std::string(what));
  return std::move(*decoded);
}

// Dotted decimal with four parts of at most three digits, none above 255, no leading zeros.
bool is_ipv4_address(std::string_view text) {
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part != 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const std::size_t start = i;
    int value = 0;
    while (i < text.size() && is_digit(text[i]) && i - start < 4) value = value * 10 + (text[i++] - '0');
    const std::size_t length = i - start;
    if (length == 0 || length > 3 || value > 255) return false;
    if (length > 1 && text[start] == '0') return false;
  }
  return i == text.size();
}

// Eight groups of one to four hex digits; one run of zero groups may be "::"; the last two groups may
// be an IPv4 address; a zone ("%eth0") may follow.
bool is_ipv6_address(std::string_view text) {
  // The zone is whatever follows the first '%'; it is not checked apart from being non-empty, so
  // "fe80::1%eth0" passes and "fe80::1%" does not.
  const std::string_view address = text.substr(0, text.find('%'));
  if (address.size() < text.size() && address.size() + 1 == text.size()) return false;  // an empty zone
  int groups = 0;
  bool elided = false;
  std::size_t i = 0;
  // A leading "::" counts as the one elision; a single leading ':' can never begin a valid group
  // list.
  if (address.starts_with("::")) {
    elided = true;
    i = 2;
  } else if (address.starts_with(':')) {
    return false;
  }
  while (i < address.size()) {
    std::size_t end = i;
    while (end < address.size() && is_hex(address[end])) ++end;
    if (end < address.size() && address[end] == '.') {
      if (!is_ipv4_address(address.substr(i))) return false;
      groups += 2;
      i = address.size();
      break;
    }
    if (end == i || end - i > 4) return false;
    ++groups;
    i = end;
    if (i == address.size()) break;
    if (address[i] != ':') return false;
    ++i;
    // A second ':' right after a group separator marks the elision; a second elision anywhere is
    // refused. "1::" ends here with one group and passes.
    if (i < address.size() && address[i] == ':') {
      if (elided) return false;
      elided = true;
      ++i;
    } else if (i == address.size()) {
      return false;  // a single ':' at the end
    }
  }
  // With "::" fewer than eight groups are needed ("::" alone has none and passes); without it,
  // exactly eight.
  return elided ? groups < 8 : groups == 8;
}

bool is_ip_address(std::string_view text) {
  // Any ':' sends the text to the IPv6 rules, so a host name with a colon is never taken as IPv4.
  return text.contains(':') ? is_ipv6_address(text) : is_ipv4_address(text);
}

// "[...]": an IPv6 address, with an optional zone written "%25" and percent-encoded.
Parsed parse_ip_literal(std::string_view text) {
  // The caller has already seen the leading '['; only the closing ']' is checked here, and the
  // text between them is the literal.
  if (text.size() < 2 || text.back() != ']') return std::unexpected(std::string("invalid IP literal in the host"));
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string_view address = inner.substr(0, inner.find('%'));
  std::string host(address);
  if (address.size() < inner.size()) {
    std::string_view zone = inner.substr(address.size());
    // The zone must be "%25" and at least one more byte; the stored host keeps it decoded, so
    // "[fe80::1%25eth0]" gives "fe80::1%eth0".
    if (!zone.starts_with("%25") || zone.size() < 4) return std::unexpected(std::string("invalid zone in the host"));
    auto decoded = decode_component(zone.substr(3), "host");
    if (!decoded) return decoded;
    host += '%' + *decoded;
  }
  if (!address.contains(':') || !is_ipv6_address(address))
    return std::unexpected("invalid IPv6 address '" + std::string(address) + "' in the host");
  return host;
}

Parsed parse_host(std::string_view text) {
  if (text.starts_with('[')) return parse_ip_literal(text);
  // A plain dotted IPv4 address is kept exactly as written, with no decoding.
  if (!text.empty() && is_digit(text.front()) && is_ipv4_address(text)) return std::string(text);
  auto decoded = decode_component(text, "host");
  if (!decoded) return decoded;
  // An address may not be hidden behind escapes.
  if (is_ip_address(*decoded)) return std::unexpected("encoded IP address '" + std::string(text) + "' in the host");
  if (decoded->contains('\0')) return std::unexpected(std::string("the host contains a NUL character"));
  // Lossy decoding replaces invalid sequences, so any change means the decoded bytes were not
  // valid UTF-8.
  if (decode_utf8_lossy(*decoded) != *decoded) return std::unexpected(std::string("the host is not UTF-8 text"));
  return decoded;
}

// Digits only; the range is checked after each digit, so the int never overflows: "65536" fails at
// its last digit. An empty text would give 0, but parse_url calls this only with at least one
// byte.
std::expected<int, std::string> parse_port(std::string_view text) {
  int port = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::unexpected("invalid port '" + std::string(text) + "'");
    port = port * 10 + (c - '0');
    if (port > 65535) return std::unexpected("the port '" + std::string(text) + "' is out of range");
  }
  return port;
}

// RFC 3986, section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  // Segments move from `input` to `output` one at a time; "/.." pops the last segment already
  // moved. Tracing "/a/b/../c": "/a" and "/b" move, "/../" becomes "/" and drops "/b", then "/c"
  // moves, giving "/a/c".
  std::string output;
  auto drop_last_segment = [&output] {
    auto slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      std::size_t end = input.find('/', 1);
      if (end == std::string_view::npos) end = input.size();
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
}

// A host name is kept decoded; what would end it or read as an escape is written escaped again.
std::string escaped_host(std::string_view host) {
  // Bytes of 0x80 and above pass raw, so UTF-8 names stay readable; '%', ':', '@', '/' and blanks
  // are escaped so the written host cannot end early, gain a port or be read as an escape.
  static constexpr char digits[] = "0123456789ABCDEF";
  static constexpr std::string_view sub_delimiters = "!$&'()*+,;=";
  std::string out;
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || is_unreserved(c) || sub_delimiters.contains(c)) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    }
  }
  return out;
}

// Checks a Url whose fields may have been set directly, returning the first reason it cannot be
// written as text that parses back, or nullopt.
std::optional<std::string> unwritable(const Url& url) {
  if (!is_scheme(url.scheme)) return "the scheme '" + url.scheme + "' is not a URL scheme";
  if (url.path.contains('\0')) return "the path contains a NUL character";
  for (const std::optional<std::string>* part : {&url.userinfo, &url.host, &url.query, &url.fragment}) {
    if (*part && (*part)->contains('\0')) return "a component contains a NUL character";
  }
  if (url.port && (*url.port < 0 || *url.port > 65535)) {
    return "the port " + std::to_string(*url.port) + " is out of range";
  }
  if (!url.host) {
    if (url.userinfo || url.port) return "user information and a port need a host";
    if (url.path.starts_with("//")) return "without a host the path '" + url.path + "' would read as a host";
  } else if (!url.path.empty() && !url.path.starts_with('/')) {
    return "after a host the path '" + url.path + "' must begin with '/'";
  }
  return std::nullopt;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  std::size_t colon = 0;
  // Scans the scheme: a letter first, then letters, digits, '+', '-' or '.'; it must be followed
  // by ':', so a relative reference such as "/x" fails.
  while (colon < text.size() && (is_alpha(text[colon]) || (colon > 0 && (is_digit(text[colon]) || text[colon] == '+' ||
                                                                         text[colon] == '-' || text[colon] == '.'))))
    ++colon;
  if (colon == 0 || colon == text.size() || text[colon] != ':')
    return std::unexpected(std::string("it is not an absolute URL (no scheme)"));
  Url url;
  // Schemes compare without case, so they are stored in lower case: "HTTP:" gives "http".
  for (char c : text.substr(0, colon)) url.scheme += to_lower(c);
  std::string_view rest = text.substr(colon + 1);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // The authority is everything after "//" up to the first '/', '?' or '#', or the end of the
    // text.
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);
    // The first '@' ends the user information; it is kept normalized, not decoded.
    if (auto at = authority.find('@'); at != std::string_view::npos) {
      auto userinfo = normalize_component(authority.substr(0, at), "user information");
      if (!userinfo) return std::unexpected(userinfo.error());
      url.userinfo = std::move(*userinfo);
      authority.remove_prefix(at + 1);
    }
    std::size_t port_colon = std::string_view::npos;
    if (authority.starts_with('[')) {
      // In a bracketed host, only a ':' right after ']' starts a port; colons inside the brackets
      // belong to the IPv6 address.
      auto close = authority.find(']');
      if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
        port_colon = close + 1;
    } else {
      port_colon = authority.find(':');
    }
    auto host = parse_host(authority.substr(0, port_colon));
    if (!host) return std::unexpected(host.error());
    url.host = std::move(*host);
    // "h:" has an empty port, which means none.
    if (port_colon != std::string_view::npos && port_colon + 1 < authority.size()) {
      auto port = parse_port(authority.substr(port_colon + 1));
      if (!port) return std::unexpected(port.error());
      url.port = *port;
    }
  }

  const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
  auto path = normalize_component(rest.substr(0, path_end), "path");
  if (!path) return std::unexpected(path.error());
  // Dot segments are removed after normalizing, so "%2E%2E", decoded to "..", is removed like a
  // written "..".
  url.path = remove_dot_segments(*path);
  rest.remove_prefix(path_end);
  if (rest.starts_with('?')) {
    const std::size_t query_end = std::min(rest.find('#'), rest.size());
    // The query is the text between '?' and the first '#', without the '?'.
    auto query = normalize_component(rest.substr(1, query_end - 1), "query");
    if (!query) return std::unexpected(query.error());
    url.query = std::move(*query);
    rest.remove_prefix(query_end);
  }
  if (rest.starts_with('#')) {
    auto fragment = normalize_component(rest.substr(1), "fragment");
    if (!fragment) return std::unexpected(fragment.error());
    url.fragment = std::move(*fragment);
  }
  return url;
}

}  // namespace

// Strict: any '%' not followed by two hex digits makes the whole result nullopt; "a%2" fails.
std::optional<std::string> decode_percent_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
    out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
    i += 2;
  }
  return out;
}

// Lenient: a malformed escape is copied literally, so "100%" and "%zz" come back unchanged.
std::string decode_percent_escapes_leniently(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::expected<Url, std::string> Url::parse(std::string_view text) {
  // A NUL is refused before parsing, which would otherwise escape it as "%00".
  if (text.contains('\0')) return std::unexpected(std::string("invalid URL: it contains a NUL character"));
  auto url = parse_url(text);
  // Errors from parse_url are prefixed with the whole input text.
  if (!url) return std::unexpected("invalid URL '" + std::string(text) + "': " + url.error());
  return url;
}

std::expected<std::string, std::string> Url::to_string() const {
  if (auto reason = unwritable(*this)) return std::unexpected("cannot write the URL: " + *reason);
  std::string text = scheme + ":";
  if (host) {
    text += "//";
    if (userinfo) text += *userinfo + "@";
    // Only an IP address with ':' is written in brackets; a name containing ':' is escaped by
    // escaped_host instead.
    if (host->contains(':') && is_ip_address(*host)) {
      // A zone is written escaped, so the text parses back to the same host.
      const auto zone = host->find('%');
      text += "[" + host->substr(0, zone);
      if (zone != std::string::npos) text += "%25" + host->substr(zone + 1);
      text += "]";
    } else {
      text += escaped_host(*host);
    }
    if (port) text += ":" + std::to_string(*port);
  }
  text += path;
  if (query) text += "?" + *query;
  if (fragment) text += "#" + *fragment;
  return text;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Texts of different lengths compare unequal; only ASCII letters are folded, other bytes must
  // match exactly.
  return std::ranges::equal(a, b, [](char x, char y) { return to_lower(x) == to_lower(y); });
}

// Only 'A' to 'Z' change; bytes of UTF-8 sequences pass through as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

}  // namespace framework
