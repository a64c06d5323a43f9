// Absolute URLs, parsed and joined by GLib's URI functions.
#include "framework/url.hpp"

#include <glib.h>

#include <initializer_list>
#include <memory>
#include <string_view>

namespace framework {
namespace {

std::optional<std::string> optional_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

const char* optional_c_str(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

bool is_scheme(std::string_view text) {
  if (text.empty() || !g_ascii_isalpha(text.front())) return false;
  for (char c : text) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Why check first: GLib refuses these with a critical warning and a null result.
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

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
  // Why: GLib reads a C string, so an embedded NUL would silently cut the text short.
  if (text.find('\0') != std::string_view::npos) return std::unexpected("invalid URL: it contains a NUL character");
  std::string terminated(text);
  GError* error = nullptr;
  // Why ENCODED: decoding "%2F" in a path would change what the URL names once it is written out again.
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(terminated.c_str(), G_URI_FLAGS_ENCODED, &error));
  if (!uri) {
    std::string message = "invalid URL '" + terminated + "': " + error->message;
    g_error_free(error);
    return std::unexpected(std::move(message));
  }
  Url url;
  url.scheme = g_uri_get_scheme(uri.get());
  url.userinfo = optional_text(g_uri_get_userinfo(uri.get()));
  url.host = optional_text(g_uri_get_host(uri.get()));
  if (int port = g_uri_get_port(uri.get()); port >= 0) url.port = port;
  url.path = g_uri_get_path(uri.get());
  url.query = optional_text(g_uri_get_query(uri.get()));
  url.fragment = optional_text(g_uri_get_fragment(uri.get()));
  return url;
}

std::expected<std::string, std::string> Url::to_string() const {
  if (auto reason = unwritable(*this)) return std::unexpected("cannot write the URL: " + *reason);
  std::unique_ptr<char, decltype(&g_free)> joined(
      g_uri_join(G_URI_FLAGS_ENCODED, scheme.c_str(), optional_c_str(userinfo), optional_c_str(host), port.value_or(-1),
                 path.c_str(), optional_c_str(query), optional_c_str(fragment)),
      &g_free);
  if (!joined) return std::unexpected(std::string("cannot write the URL"));
  return std::string(joined.get());
}

}  // namespace framework
