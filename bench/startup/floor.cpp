// The start-up floor: the least a GTK program needs to show the page in a web view, to measure the app against.
//
// It reads the page build's three files once, serves them from a custom scheme registered secure and
// CORS-enabled with the same headers as the app (policy included), opens one 1390x1020 window with one web
// view on it, with the app's web-view settings, and prints the app's start-up trace line when the page has
// finished loading.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "floor_config.hpp"
#include "support/app_like_context.hpp"

namespace {

constexpr const char* scheme = "app";
constexpr const char* origin = "app://localhost";

struct PageFile {
  const char* path;  // the request path under the origin, and the file's path below the dist folder
  const char* content_type;
  GBytes* bytes = nullptr;
};

PageFile page_files[] = {
    {"/index.html", "text/html"},
    {"/assets/app-DJMUCXy4.js", "text/javascript"},
    {"/assets/app-CXT7oK3j.css", "text/css"},
};

std::string page_policy;

// A policy source for inline script with this content: 'sha256-' and the Base64 of its SHA-256 digest.
std::string hash_source(const guint8* data, gsize size) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, data, static_cast<gssize>(size));
  guint8 digest[32];
  gsize digest_size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &digest_size);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, digest_size);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

bool read_page(const char* dist_dir) {
  for (PageFile& file : page_files) {
    gchar* path = g_build_filename(dist_dir, file.path, nullptr);
    gchar* contents = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path, &contents, &size, &error)) {
      std::fprintf(stderr, "startup_floor: %s\n", error->message);
      g_error_free(error);
      g_free(path);
      return false;
    }
    g_free(path);
    file.bytes = g_bytes_new_take(contents, size);
  }
  // The app's policy for the markup: the configured one, plus script-src with 'self', the module
  // script's digest and the digest of the markup's empty inline script text.
  gsize script_size = 0;
  const auto* script = static_cast<const guint8*>(g_bytes_get_data(page_files[1].bytes, &script_size));
  page_policy = std::string(floor_configured_csp) + "; script-src 'self' " + hash_source(script, script_size) + " " +
                hash_source(nullptr, 0);
  return true;
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  for (const PageFile& file : page_files) {
    if (path != file.path) continue;
    GInputStream* stream = g_memory_input_stream_new_from_bytes(file.bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(file.bytes)));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, file.content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
    soup_message_headers_append(headers, "Content-Type", file.content_type);
    if (&file == &page_files[0]) soup_message_headers_append(headers, "Content-Security-Policy", page_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The same line as the app writes, so one harness reads both.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::fprintf(stderr, "startup-trace: load-finished %lld %s\n", static_cast<long long>(g_get_monotonic_time()),
               uri ? uri : "");
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dist_dir = argc > 1 ? argv[1] : floor_default_dist_dir;
  if (!read_page(dist_dir)) return 1;

  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = app_like_web_context("startup-floor-webview");
  webkit_web_context_register_uri_scheme(context, scheme, on_app_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Ravolen");
  gtk_window_set_default_size(GTK_WINDOW(window), 1390, 1020);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(origin) + "/").c_str());
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
