// The bridge benchmark's floor: a minimal WebKitGTK program whose page calls a custom scheme that answers at once.
//
// It carries the application's page script (window.__nativeBridge), so the page sends the same POST, headers
// and body as in the application; the scheme's handler reads the body and answers with the answer the
// application gives: for "plugin:app|version" the version (the first argument), for "plugin:path|join" the
// one path it was sent, as a JSON string. The web context gets the application's cache model and a data
// manager of its own. WebKitWebDriver drives it as it drives the application (same browser name).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "framework/bridge.hpp"
#include "framework/bridge_script.hpp"
#include "support/app_like_context.hpp"

namespace {

std::string version_answer;
WebKitWebView* the_view = nullptr;

constexpr const char* page = "<!doctype html><meta charset=utf-8><title>bridge floor</title><p>floor";

void answer(WebKitURISchemeRequest* request, const std::string& body, const char* type) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) { answer(request, page, "text/html"); }

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  std::string body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    char block[4096];
    gssize got = 0;
    while ((got = g_input_stream_read(stream, block, sizeof block, nullptr, nullptr)) > 0) body.append(block, got);
    g_object_unref(stream);
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* command = headers ? soup_message_headers_get_one(headers, "Native-Command") : nullptr;
  // {"paths":["..."]} answers "...": the body less its first ten and last two bytes.
  if (command != nullptr && std::strstr(command, "join") != nullptr && body.size() > 12)
    return answer(request, body.substr(10, body.size() - 12), "application/json");
  answer(request, version_answer, "application/json");
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Ravolen");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* { return the_view; }), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  version_answer = std::string("\"") + (argc > 1 ? argv[1] : "0.0.0") + "\"";
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = app_like_web_context("Ravolen-floor-webview");
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  const bool automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automated) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(framework::bridge_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1390, 1020);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(content);
  the_view = WEBKIT_WEB_VIEW(view);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(the_view, "app://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
