// The toolkit on GTK 3 and WebKitGTK 4.1: windows, web views, custom URI schemes and the main loop.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <map>

#include "framework/fatal.hpp"
#include "framework/origins.hpp"
#include "gtk/downloads.hpp"
#include "gtk/ipc_requests.hpp"
#include "gtk/navigation_guard.hpp"
#include "gtk/page_traps.hpp"
#include "toolkit.hpp"

namespace framework {
namespace {

// Why: WebKitWebDriver sets this variable when it starts the application for a session.
bool automation_requested() { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

class GtkToolkit;
// Set by init only once GTK has a display, and cleared by the destructor only when it still points
// at this toolkit; tasks from post_to_main that run while it is null are dropped without being
// called.
GtkToolkit* active_toolkit = nullptr;

// A GObject reference that may be dropped on any thread; the unref always runs on the main loop: at once
// when dropped there, else posted to it.
class MainThreadRef {
 public:
  explicit MainThreadRef(gpointer object) : object_(g_object_ref(object)) {}
  MainThreadRef(const MainThreadRef&) = delete;
  MainThreadRef& operator=(const MainThreadRef&) = delete;
  // g_main_context_is_owner is true only on the thread that holds the default context, which is
  // the main loop's thread while it runs; any other thread posts the unref as a one-shot idle
  // callback with the object as its data.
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

// What a scheme request's web view maps to; hooks points into hooks_, whose unique_ptr keeps the
// address stable as more windows are added.
struct WebviewEntry {
  std::string window_label;
  std::string webview_label;
  const WebviewHooks* hooks = nullptr;
};

// The GTK 3 and WebKitGTK toolkit: init makes one web context shared by every view, create_window
// builds a window with one guarded view, run drives the GTK main loop until the last window closes
// or a handler throws, and post_to_main hands work from any thread to that loop. Scheme requests
// reach it through the context and are routed to a view's hooks by looking the requesting view up
// in webviews_.
class GtkToolkit final : public Toolkit {
 public:
  ~GtkToolkit() override {
    if (active_toolkit == this) active_toolkit = nullptr;
  }

  std::expected<void, std::string> init(std::string_view application_name) override {
    application_name_ = application_name;
    g_set_prgname(application_name_.c_str());
    // GTK must be up before any window or web view is made; on failure active_toolkit stays unset
    // and the message names the DISPLAY value or "unset".
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      return std::unexpected(std::string("cannot open a display (DISPLAY=") + (display ? display : "unset") + ")");
    }
    active_toolkit = this;
    // Why: by default WebKit keeps its storage in the data home under the program's name, which is also
    // the application data directory that the page's file access may reach. Keep it beside that instead.
    std::string storage = application_name_ + "-webview";
    // g_build_filename returns new strings; the content-rules path is copied into filter_dir_
    // before all three are freed.
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), storage.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), storage.c_str(), nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                     "base-cache-directory", cache_dir, nullptr);
    gchar* filter_dir = g_build_filename(cache_dir, "content-rules", nullptr);
    filter_dir_ = filter_dir;
    g_free(filter_dir);
    g_free(data_dir);
    g_free(cache_dir);
    // Why g_object_new: the memory-pressure settings are taken only as the context is made.
    WebKitMemoryPressureSettings* memory = web_process_memory_settings();
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                               "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    guard_downloads(context_);
    // Why: the window shows one local page and never browses, so the memory and page caches only cost memory.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Each handler gets this toolkit as its data with no destroy function, so the toolkit has to
    // outlive the context's requests.
    webkit_web_context_register_uri_scheme(context_, std::string(app_scheme).c_str(), on_app_request, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, std::string(ipc_scheme).c_str(), on_ipc_request, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, std::string(asset_scheme).c_str(), on_asset_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // All three schemes are marked both secure and CORS-enabled.
    for (std::string_view scheme : {app_scheme, ipc_scheme, asset_scheme}) {
      std::string name(scheme);
      webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    // Automation is only allowed when the session's variable is set; the same check later marks
    // the window's first view as controlled by automation.
    if (automation_requested()) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return {};
  }

  std::expected<void, std::string> create_window(const WindowSettings& settings, const Icon& icon,
                                                 const WebviewHooks& hooks) override {
    // The hooks are copied so the caller's object need not live on; stored_hooks is the pointer
    // every entry of this window carries.
    hooks_.push_back(std::make_unique<WebviewHooks>(hooks));
    const WebviewHooks* stored_hooks = hooks_.back().get();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return std::unexpected("the window could not be created");
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width),
                                static_cast<int>(settings.height));
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
    gtk_window_set_position(GTK_WINDOW(window), settings.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), settings.focus);
    // A position is applied only when both x and y are given; one of them alone is ignored.
    if (settings.x && settings.y)
      gtk_window_move(GTK_WINDOW(window), static_cast<int>(*settings.x), static_cast<int>(*settings.y));
    // The icon is used only when its buffer holds exactly four bytes per pixel, e.g. 32 by 32
    // needs 4096 bytes; the pixbuf reads icon.rgba in place as 8-bit RGBA with a row stride of
    // width times 4.
    if (icon.width > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                   static_cast<int>(icon.width * 4), nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
      g_object_unref(pixbuf);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const std::string& script : hooks.init_scripts) {
      // Each init script runs at document start in every frame, before the page's own scripts.
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
    keep_other_pages_from_bridge(content, filter_dir_.c_str());
    WebKitSettings* web_settings = webkit_settings_new();
    // The page's console lines go to standard output, where a terminal or a test harness can read them.
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, TRUE);
    if (settings.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(web_settings, TRUE);
    if (settings.user_agent) webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());

    // The window's label serves as both the window and the web view label.
    WebviewEntry entry{settings.label, settings.label, stored_hooks};
    WebKitWebView* view = new_view(window, entry, web_settings, content, automation_requested());
    g_object_unref(web_settings);
    g_object_unref(content);
    if (view == nullptr) return std::unexpected("the web view could not be created");

    // The newest view is the one an automation session is given when it asks for a web view.
    last_view_ = view;
    std::string home = page_uri(settings.url);
    // The guard is set before the view enters the window and before the first load, so it sees
    // that load; the spare maker lets it start a spare view while the page is on another origin.
    guard_navigation(GTK_WINDOW(window), view, home, spare_maker(window, entry, home));
    // open_windows_ counts windows up here and down in on_window_destroyed; reaching zero ends the
    // loop.
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    ++open_windows_;

    webkit_web_view_load_uri(view, home.c_str());
    if (settings.visible) gtk_widget_show_all(window);
    if (settings.focus && settings.visible) gtk_window_present(GTK_WINDOW(window));
    return {};
  }

  int run(std::function<void()> on_ready) override {
    on_ready_ = std::move(on_ready);
    // A high-priority idle callback runs on_ready as soon as the loop starts; if on_ready opened
    // no window the loop quits at once, unless a failure already asked it to quit.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          auto* toolkit = static_cast<GtkToolkit*>(self);
          toolkit->guard([toolkit] { toolkit->on_ready_(); });
          if (toolkit->open_windows_ == 0 && !toolkit->failed_) gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    // fatal_exit_status when any guarded handler threw, 0 otherwise.
    return failed_ ? fatal_exit_status : 0;
  }

  void post_to_main(std::function<void()> task) override {
    // The task moves to the heap so it outlives this call; the destroy function deletes it once it
    // has run, or if it never runs.
    auto* heap_task = new std::function<void()>(std::move(task));
    // A null context means the default one: the task runs at once when the caller owns it, else it
    // is queued to the main loop.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* task = static_cast<std::function<void()>*>(data);
          if (active_toolkit != nullptr) active_toolkit->guard(*task);
          return G_SOURCE_REMOVE;
        },
        heap_task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  // The page of the application origin: "index.html" opens the origin's root itself.
  static std::string page_uri(const std::string& page) {
    std::string origin(app_origin);
    if (page == "index.html") return origin + "/";
    return origin + "/" + page;
  }

  // Runs an event handler; a fatal error is held and ends the loop, which then exits with 101.
  template <typename F>
  void guard(F&& handler) {
    // Any exception is reported, marks the run as failed and asks the loop to quit; the loop still
    // finishes the current dispatch, so later handlers may run before it stops.
    try {
      handler();
    } catch (...) {
      report_escaped_exception(std::current_exception());
      failed_ = true;
      gtk_main_quit();
    }
  }

  // A web view of `window` (a close from its page closes the window), known to the scheme handlers as `entry`.
  WebKitWebView* new_view(GtkWidget* window, const WebviewEntry& entry, WebKitSettings* web_settings,
                          WebKitUserContentManager* content, gboolean automated) {
    // The view is built in one g_object_new call so its context, settings, content manager and
    // automation flag are in place from the start.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", web_settings,
                                              "user-content-manager", content, "is-controlled-by-automation", automated,
                                              nullptr));
    if (view == nullptr) return nullptr;
    // Registering the entry here is what lets scheme requests from this view find its hooks; a
    // view missing from the map gets "unknown web view".
    webviews_[view] = entry;
    // The page's window.close destroys the whole window, not just the view.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), this);
    if (g_getenv("WEBVIEW_STARTUP_TRACE") != nullptr) {
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_trace), nullptr);
      g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_started_trace), nullptr);
      g_signal_connect_after(view, "draw", G_CALLBACK(on_draw_trace), nullptr);
    }
    return view;
  }

  // The spare views of the page traps: like the window's view and guarded the same way. Why not under
  // automation: the session that drove the first view ends with its web process.
  SpareViewMaker spare_maker(GtkWidget* window, WebviewEntry entry, std::string home) {
    // Captures this and the window without references, so it must only be called while both live;
    // each spare gets a maker of its own, so a spare that later shows another origin can keep a
    // spare in turn. Spares share the first view's settings and content manager and are never
    // automated.
    return [this, window, entry = std::move(entry), home = std::move(home)](WebKitWebView* like) {
      WebKitWebView* spare = new_view(window, entry, webkit_web_view_get_settings(like),
                                      webkit_web_view_get_user_content_manager(like), FALSE);
      guard_web_view(spare, home, spare_maker(window, entry, home));
      return spare;
    };
  }

  static void on_view_destroyed(GtkWidget* view, gpointer self) {
    auto* toolkit = static_cast<GtkToolkit*>(self);
    // Once the view is gone, requests still naming it are failed and automation no longer gets it.
    toolkit->webviews_.erase(WEBKIT_WEB_VIEW(view));
    if (toolkit->last_view_ == WEBKIT_WEB_VIEW(view)) toolkit->last_view_ = nullptr;
  }

  static void on_window_destroyed(GtkWidget*, gpointer self) {
    auto* toolkit = static_cast<GtkToolkit*>(self);
    if (--toolkit->open_windows_ == 0) gtk_main_quit();
  }

  // For start-up measurements: lines with the monotonic time of the page's load steps, of each request the
  // page starts and ends, and of the view's drawings; "load-finished" is the one the benchmarks wait for.
  static void trace(std::string_view event, std::string_view detail) {
    write_stderr_line("startup-trace: " + std::string(event) + " " + std::to_string(g_get_monotonic_time()) + " " +
                      std::string(detail));
  }

  static void on_load_changed_trace(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Indexed by the load event's value: started 0, redirected 1, committed 2, finished 3; other
    // values are ignored.
    static constexpr const char* names[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
    if (event < 0 || event > WEBKIT_LOAD_FINISHED) return;
    trace(names[event], webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "");
  }

  static void on_resource_started_trace(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request,
                                        gpointer) {
    trace("request-started", webkit_uri_request_get_uri(request));
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
    g_signal_connect(resource, "finished", G_CALLBACK(+[](WebKitWebResource* done, gpointer) {
                       trace("request-finished", webkit_web_resource_get_uri(done));
                     }),
                     nullptr);
  }

  static gboolean on_draw_trace(GtkWidget*, cairo_t*, gpointer) {
    // The counter is shared by every traced view, so only the first 50 drawings of the process are
    // written.
    static int drawings = 0;
    if (drawings < 50) trace("view-drawn", std::to_string(++drawings));
    return FALSE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, static_cast<GtkToolkit*>(self)->application_name_.c_str());
    // The application reports itself to the session as version 1.0.0.
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       // Hands the session the most recently made view, or null once that view has
                       // been destroyed.
                       return static_cast<GtkToolkit*>(self)->last_view_;
                     }),
                     self);
  }

  const WebviewEntry* entry_for(WebKitURISchemeRequest* request) const {
    auto it = webviews_.find(webkit_uri_scheme_request_get_web_view(request));
    return it == webviews_.end() ? nullptr : &it->second;
  }

  static void finish(WebKitURISchemeRequest* request, const HttpResponse& response) {
    // g_bytes_new copies the body, so the response does not depend on `response` after this
    // returns; the stream's length is the body's size.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      // The Content-Type header is sent as a header and also set as the response's content type,
      // matched without regard to case.
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
        webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
  }

  static void fail(WebKitURISchemeRequest* request, const char* message) {
    // Every failure, an unknown view or the disabled asset protocol, reaches the page as a
    // not-found error with the given message.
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
      // Header names are lowercased as they are copied, e.g. "Content-Type" becomes
      // "content-type"; when a name repeats, the last value wins.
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

      // The shared reference keeps the request alive for both the body reader and the finish
      // closure, which may be dropped on another thread; the last holder's release unrefs it on
      // the main loop.
      auto scheme_request = std::make_shared<MainThreadRef>(request);
      // Offered for every request; the bridge reads it only for a call it has routed to a service.
      ipc.body = [scheme_request, toolkit](BodyDelivery deliver) {
        read_body_async(WEBKIT_URI_SCHEME_REQUEST(scheme_request->get()), [toolkit, deliver](BodyResult body) {
          // The body is delivered inside guard, so an exception from the bridge's handler fails
          // the run like any other handler.
          toolkit->guard([&] { deliver(std::move(body)); });
        });
      };
      // The bridge answers the request through this closure, at most once per request.
      ipc.finish = [scheme_request](HttpResponse response) {
        finish(WEBKIT_URI_SCHEME_REQUEST(scheme_request->get()), response);
      };
      entry->hooks->handle_ipc(std::move(ipc));
    });
  }

  std::string application_name_;
  WebKitWebContext* context_ = nullptr;
  // Filled in by init and handed to keep_other_pages_from_bridge for each window's content
  // manager.
  std::string filter_dir_;  // the compiled content rules
  std::vector<std::unique_ptr<WebviewHooks>> hooks_;
  // Keyed by the view pointer; entries leave in on_view_destroyed.
  std::map<WebKitWebView*, WebviewEntry> webviews_;
  WebKitWebView* last_view_ = nullptr;
  std::function<void()> on_ready_;
  int open_windows_ = 0;
  // Set only by guard; run turns it into the fatal exit status.
  bool failed_ = false;
};

}  // namespace

// Returns an uninitialised toolkit; init must succeed before windows are made or run is called.
std::unique_ptr<Toolkit> make_platform_toolkit() { return std::make_unique<GtkToolkit>(); }

}  // namespace framework
