// The toolkit on GTK 3 and WebKitGTK 4.1: the web context, windows with their web views, and the main loop.
#include "gtk/gtk_toolkit.hpp"

#include "framework/origins.hpp"
#include "framework/toolkit.hpp"
#include "gtk/downloads.hpp"
#include "gtk/ipc_requests.hpp"
#include "gtk/navigation_guard.hpp"
#include "gtk/scheme_requests.hpp"
#include "gtk/startup_trace.hpp"

namespace framework {
namespace {

// Why: WebKitWebDriver sets this variable when it starts the application for a session.
bool automation_requested() { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

// Set only once init has opened a display and cleared by the destructor; tasks queued through
// post_to_main look it up when they run, so a task that arrives after the toolkit is gone is
// dropped rather than run on a destroyed object.
GtkToolkit* active_toolkit = nullptr;

}  // namespace

GtkToolkit::~GtkToolkit() {
  // Only the active toolkit clears the pointer, so destroying a toolkit whose init failed leaves
  // another's in place.
  if (active_toolkit == this) active_toolkit = nullptr;
}

Result<void> GtkToolkit::init(std::string_view application_name) {
  application_name_ = application_name;
  g_set_prgname(application_name_.c_str());
  // On failure the error names the display, for example "cannot open a display (DISPLAY=unset)",
  // and nothing else is set up.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open a display (DISPLAY=") + (display ? display : "unset") + ")");
  }
  active_toolkit = this;
  // Why: by default WebKit keeps its storage in the data home under the program's name, which is also
  // the application data directory that the page's file access may reach. Keep it beside that instead.
  std::string storage = application_name_ + "-webview";
  // For an application named "notes", storage goes to "notes-webview" under the user data home and
  // under the user cache home.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), storage.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), storage.c_str(), nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  // The content rules compile into a folder of that cache directory; the path is copied into
  // filter_dir_ before cache_dir is freed, because create_window passes it to
  // keep_other_pages_from_bridge for each window.
  gchar* filter_dir = g_build_filename(cache_dir, "content-rules", nullptr);
  filter_dir_ = filter_dir;
  g_free(filter_dir);
  g_free(data_dir);
  g_free(cache_dir);
  // Why g_object_new: the memory-pressure settings are taken only as the context is made.
  WebKitMemoryPressureSettings* memory = web_process_memory_settings();
  context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
  // The local references to the settings and the data manager are released once the context is
  // made.
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  // Set before any view exists, so every download of this context goes through the save dialog.
  guard_downloads(context_);
  // Why: the window shows one local page and never browses, so the memory and page caches only cost memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The scheme handlers get this toolkit so they can find the requesting view with entry_for.
  register_schemes(context_, this);
  if (automation_requested()) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return {};
}

Result<void> GtkToolkit::create_window(const WindowSettings& settings, const Icon& icon, const WebviewHooks& hooks) {
  // Each hooks copy sits behind its own unique_ptr, so the pointer kept in a WebviewEntry stays
  // valid as the vector grows.
  hooks_.push_back(std::make_unique<WebviewHooks>(hooks));
  const WebviewHooks* stored_hooks = hooks_.back().get();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return fail("the window could not be created");
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width), static_cast<int>(settings.height));
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
  gtk_window_set_position(GTK_WINDOW(window), settings.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), settings.focus);
  // Moved only when both coordinates are given; one alone is ignored.
  if (settings.x && settings.y)
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  // The icon is used only when its pixels fill it exactly: a 32 by 32 icon needs 4096 bytes, in
  // rows of 128 bytes.
  if (icon.width > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Each init script runs at document start in every frame, in the order given.
  for (const std::string& script : hooks.init_scripts) {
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
  // Developer tools are on only when asked for explicitly; an unset value means off.
  if (settings.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(web_settings, TRUE);
  if (settings.user_agent) webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());

  WebviewEntry entry{settings.label, settings.label, stored_hooks};
  // new_view registers the view in webviews_ before it loads, so the first scheme request already
  // finds its entry.
  WebKitWebView* view = new_view(window, entry, web_settings, content, automation_requested());
  g_object_unref(web_settings);
  g_object_unref(content);
  // The settings and content manager were released above, so a failed view leaks neither.
  if (view == nullptr) return fail("the web view could not be created");

  // The automation session hands this view to its driver.
  last_view_ = view;
  std::string home = window_page_uri(settings.url);
  guard_navigation(GTK_WINDOW(window), view, home, spare_maker(window, entry, home));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Counts the windows; on_window_destroyed quits the loop when the count falls back to zero.
  ++open_windows_;

  webkit_web_view_load_uri(view, home.c_str());
  if (settings.visible) gtk_widget_show_all(window);
  // Presented only when it is both shown and allowed focus.
  if (settings.focus && settings.visible) gtk_window_present(GTK_WINDOW(window));
  return {};
}

int GtkToolkit::run(std::function<void()> on_ready) {
  on_ready_ = std::move(on_ready);
  // Runs on_ready once the loop has started; if it opened no window and nothing failed, the loop
  // ends at once, and otherwise it runs until the last window closes.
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
  // A handler that threw inside guard ends the run with fatal_exit_status instead of 0.
  return failed_ ? fatal_exit_status : 0;
}

void GtkToolkit::post_to_main(std::function<void()> task) {
  // The task lives on the heap until the destroy notify deletes it; when called on the thread that
  // owns the default context, GLib may run it before this call returns.
  auto* heap_task = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* task = static_cast<std::function<void()>*>(data);
        // A task that runs after the toolkit is gone does nothing.
        if (active_toolkit != nullptr) active_toolkit->guard(*task);
        return G_SOURCE_REMOVE;
      },
      heap_task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A web view of `window` (a close from its page closes the window), known to the scheme handlers as `entry`.
WebKitWebView* GtkToolkit::new_view(GtkWidget* window, const WebviewEntry& entry, WebKitSettings* web_settings,
                                    WebKitUserContentManager* content, gboolean automated) {
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", web_settings,
                                   "user-content-manager", content, "is-controlled-by-automation", automated, nullptr));
  if (view == nullptr) return nullptr;
  webviews_[view] = entry;
  // A close requested by the page destroys the whole window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), this);
  trace_startup(view);
  return view;
}

// The spare views of the page traps: like the window's view and guarded the same way. Why not under
// automation: the session that drove the first view ends with its web process.
SpareViewMaker GtkToolkit::spare_maker(GtkWidget* window, WebviewEntry entry, std::string home) {
  // Each spare is made with the settings and content manager of the view it replaces, and its own
  // maker is built at that moment, so every later spare keeps the same entry and home.
  return [this, window, entry = std::move(entry), home = std::move(home)](WebKitWebView* like) {
    WebKitWebView* spare = new_view(window, entry, webkit_web_view_get_settings(like),
                                    webkit_web_view_get_user_content_manager(like), FALSE);
    guard_web_view(spare, home, spare_maker(window, entry, home));
    return spare;
  };
}

void GtkToolkit::on_view_destroyed(GtkWidget* view, gpointer self) {
  auto* toolkit = static_cast<GtkToolkit*>(self);
  // After this, entry_for returns null for any request still coming from that view.
  toolkit->webviews_.erase(WEBKIT_WEB_VIEW(view));
  if (toolkit->last_view_ == WEBKIT_WEB_VIEW(view)) toolkit->last_view_ = nullptr;
}

void GtkToolkit::on_window_destroyed(GtkWidget*, gpointer self) {
  auto* toolkit = static_cast<GtkToolkit*>(self);
  if (--toolkit->open_windows_ == 0) gtk_main_quit();
}

void GtkToolkit::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, static_cast<GtkToolkit*>(self)->application_name_.c_str());
  // The session is told the application's name and version 1.0.0.
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     // Returns the newest window's view, or null once that view is destroyed.
                     return static_cast<GtkToolkit*>(self)->last_view_;
                   }),
                   self);
}

const WebviewEntry* GtkToolkit::entry_for(WebKitURISchemeRequest* request) const {
  auto it = webviews_.find(webkit_uri_scheme_request_get_web_view(request));
  return it == webviews_.end() ? nullptr : &it->second;
}

std::unique_ptr<Toolkit> make_platform_toolkit() { return std::make_unique<GtkToolkit>(); }

}  // namespace framework
