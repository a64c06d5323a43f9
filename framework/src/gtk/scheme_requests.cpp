// The web view's custom schemes on WebKitGTK: pages of the application origin, bridge requests and the
// asset protocol, each answered once, through finish or fail.
#include "gtk/scheme_requests.hpp"

#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <string>

#include "framework/bridge.hpp"
#include "framework/origins.hpp"
#include "gtk/gtk_toolkit.hpp"
#include "gtk/ipc_requests.hpp"

namespace framework {
namespace {

// A GObject reference that may be dropped on any thread; the unref always runs on the main loop: at once
// when dropped there, else posted to it.
class MainThreadRef {
 public:
  explicit MainThreadRef(gpointer object) : object_(g_object_ref(object)) {}
  MainThreadRef(const MainThreadRef&) = delete;
  MainThreadRef& operator=(const MainThreadRef&) = delete;
  ~MainThreadRef() {
    if (g_main_context_is_owner(g_main_context_default())) {
      g_object_unref(object_);
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer object) -> gboolean {
          g_object_unref(object);
          return G_SOURCE_REMOVE;
        },
        object_, nullptr);
  }
  gpointer get() const { return object_; }

 private:
  gpointer object_;
};

// The handlers that WebKit calls with each scheme request, and the two ways they answer it.
struct SchemeHandlers {
  static void finish(WebKitURISchemeRequest* request, const HttpResponse& response) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
        webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
  }

  static void fail(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* toolkit = static_cast<GtkToolkit*>(self);
    toolkit->guard([&] {
      const WebviewEntry* entry = toolkit->entry_for(request);
      if (entry == nullptr) return fail(request, "unknown web view");
      finish(request, entry->hooks->serve_app(webkit_uri_scheme_request_get_uri(request)));
    });
  }

  // The asset protocol is off: nothing is served through it.
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
    fail(request, "the asset protocol is not enabled");
  }

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* toolkit = static_cast<GtkToolkit*>(self);
    toolkit->guard([&] {
      const WebviewEntry* entry = toolkit->entry_for(request);
      if (entry == nullptr) return fail(request, "unknown web view");

      IpcRequest ipc;
      const char* uri = webkit_uri_scheme_request_get_uri(request);
      ipc.url = uri ? uri : "";
      const char* method = webkit_uri_scheme_request_get_http_method(request);
      ipc.method = method ? method : "GET";
      if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
              char* lower = g_ascii_strdown(name, -1);
              (*static_cast<std::map<std::string, std::string>*>(out))[lower] = value;
              g_free(lower);
            },
            &ipc.headers);
      }

      // The bridge works out who is calling from the page the web view has loaded and the request.
      ipc.window_label = entry->window_label;
      ipc.webview_label = entry->webview_label;
      WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
      const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
      ipc.loaded_page = page != nullptr ? page : "";

      auto scheme_request = std::make_shared<MainThreadRef>(request);
      // Offered for every request; the bridge reads it only for a call it has routed to a service.
      ipc.body = [scheme_request, toolkit](BodyDelivery deliver) {
        read_body_async(WEBKIT_URI_SCHEME_REQUEST(scheme_request->get()), [toolkit, deliver](BodyResult body) {
          toolkit->guard([&] { deliver(std::move(body)); });
        });
      };
      ipc.finish = [scheme_request](HttpResponse response) {
        finish(WEBKIT_URI_SCHEME_REQUEST(scheme_request->get()), response);
      };
      entry->hooks->handle_ipc(std::move(ipc));
    });
  }
};

}  // namespace

void register_schemes(WebKitWebContext* context, GtkToolkit* toolkit) {
  webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), SchemeHandlers::on_app_request,
                                         toolkit, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(ipc_scheme).c_str(), SchemeHandlers::on_ipc_request,
                                         toolkit, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(asset_scheme).c_str(), SchemeHandlers::on_asset_request,
                                         toolkit, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (std::string_view scheme : {app_scheme, ipc_scheme, asset_scheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
}

}  // namespace framework
