// Start-up measurements of a web view: its load steps, its requests and its drawings, with their times.
#include "gtk/startup_trace.hpp"

#include <string>
#include <string_view>

#include "framework/fatal.hpp"

namespace framework {
namespace {

// For start-up measurements: lines with the monotonic time of the page's load steps, of each request the
// page starts and ends, and of the view's drawings; "load-finished" is the one the benchmarks wait for.
void trace(std::string_view event, std::string_view detail) {
  write_stderr_line("startup-trace: " + std::string(event) + " " + std::to_string(g_get_monotonic_time()) + " " +
                    std::string(detail));
}

void on_load_changed_trace(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static constexpr const char* names[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  if (event < 0 || event > WEBKIT_LOAD_FINISHED) return;
  trace(names[event], webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "");
}

void on_resource_started_trace(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer) {
  trace("request-started", webkit_uri_request_get_uri(request));
  g_signal_connect(resource, "finished", G_CALLBACK(+[](WebKitWebResource* done, gpointer) {
                     trace("request-finished", webkit_web_resource_get_uri(done));
                   }),
                   nullptr);
}

gboolean on_draw_trace(GtkWidget*, cairo_t*, gpointer) {
  static int drawings = 0;
  if (drawings < 50) trace("view-drawn", std::to_string(++drawings));
  return FALSE;
}

}  // namespace

void trace_startup(WebKitWebView* view) {
  if (g_getenv("WEBVIEW_STARTUP_TRACE") == nullptr) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_trace), nullptr);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_started_trace), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw_trace), nullptr);
}

}  // namespace framework
