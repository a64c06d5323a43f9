// Absolute URLs, parsed and joined by GLib's URI functions.
#include "framework/url.hpp"

#include <glib.h>

#include <memory>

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

std::string Url::to_string() const {
  std::unique_ptr<char, decltype(&g_free)> joined(
      g_uri_join(G_URI_FLAGS_ENCODED, scheme.c_str(), optional_c_str(userinfo), optional_c_str(host), port.value_or(-1),
                 path.c_str(), optional_c_str(query), optional_c_str(fragment)),
      &g_free);
  return joined.get();
}

}  // namespace framework
