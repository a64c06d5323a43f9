// Keeps a page from holding the window: script dialogs in a loop, a web process that stops answering or grows.
#include "gtk/page_traps.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/fatal.hpp"

namespace framework {
namespace {

// A page gets this many script dialogs per load; a loop of them cannot keep the person from the window.
constexpr int script_dialogs_per_load = 3;
// After a navigation key, the page's dialogs are dismissed at once for this long (or until the next page).
constexpr gint64 leaving_microseconds = 2 * G_USEC_PER_SEC;
// How long a web process may take to answer before a navigation key ends it. Why not less: on a busy
// machine a page that runs well took over 300 ms to answer.
constexpr guint answer_bound_ms = 500;

// A web process is ended at nine tenths of its limit.
constexpr double kill_fraction = 0.9;
// While the window shows a page of another origin. Why 2 GiB: a server's web interface stays far below it,
// and the machine keeps memory for everything else.
constexpr guint away_memory_limit_mib = 2048;
// The engine's own limit holds for every page, the embedded one too, whose large writes are its own: a body
// of N bytes takes about 2.5 N in its web process (the page's bytes and the request's copy), and a write of
// 768 MiB must not end it. The engine releases memory from a third of the limit on.
constexpr guint engine_memory_limit_mib = 4096;
constexpr double engine_poll_seconds = 0.5;
// Why a watch of our own as well: the engine measures on the web process's main thread, so a page that
// grows without ever returning to its event loop is never measured there.
constexpr guint memory_watch_ms = 250;
constexpr std::uint64_t away_kill_bytes = static_cast<std::uint64_t>(away_memory_limit_mib * kill_fraction) << 20;

// Ends a view this file holds a reference to (a spare, or one the window let go), and with it its web process.
void drop_view(WebKitWebView* view) {
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

struct Traps;
// The guarded views' traps; the memory watch looks at them.
std::vector<Traps*>& guarded() {
  static std::vector<Traps*> all;
  return all;
}

struct Traps {
  std::string home;
  SpareViewMaker make_spare;
  WebKitWebView* spare = nullptr;  // referenced; its web process runs on about:blank
  bool away = false;  // the view shows a page of another origin than home
  int dialogs_this_load = 0;
  gint64 leaving_until = 0;                     // monotonic time; dialogs before it are dismissed
  WebKitScriptDialog* shown = nullptr;          // the dialog the engine shows, referenced until the next one
  std::function<void(WebKitWebView*)> waiting;  // the action that waits for the page's answer
  GCancellable* probe = nullptr;
  guint probe_timer = 0;
  Traps() { guarded().push_back(this); }
  ~Traps() {
    std::erase(guarded(), this);
    if (shown != nullptr) webkit_script_dialog_unref(shown);
    if (probe != nullptr) {
      g_cancellable_cancel(probe);
      g_object_unref(probe);
    }
    if (probe_timer != 0) g_source_remove(probe_timer);
    if (spare != nullptr) drop_view(spare);
  }
};

Traps* traps_of(WebKitWebView* view) { return static_cast<Traps*>(g_object_get_data(G_OBJECT(view), "page-traps")); }

// What a dialog the person never sees answers: confirm and before-unload false (stay), prompt null. Before-unload
// while the person leaves answers "leave", so a page cannot hold the window with it.
gboolean answer_dismissed(WebKitScriptDialog* dialog, bool leaving) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, leaving);
  return TRUE;  // answered without showing it
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* traps = static_cast<Traps*>(data);
  bool leaving = g_get_monotonic_time() < traps->leaving_until;
  if (leaving || traps->dialogs_this_load >= script_dialogs_per_load) return answer_dismissed(dialog, leaving);
  ++traps->dialogs_this_load;
  if (traps->shown != nullptr) webkit_script_dialog_unref(traps->shown);
  traps->shown = webkit_script_dialog_ref(dialog);
  return FALSE;  // the engine shows its own dialog
}

// Why the widget: webkit_script_dialog_close answers the page but leaves the engine's dialog on screen;
// destroying that widget is what its own Escape key does (it answers as cancelled).
void close_shown_dialog(WebKitWebView* view, Traps* traps) {
  if (traps->shown == nullptr) return;
  GType dialog_widget = g_type_from_name("WebKitScriptDialogImpl");
  std::vector<GtkWidget*> dialogs;
  gtk_container_forall(
      GTK_CONTAINER(view),
      [](GtkWidget* child, gpointer out) { static_cast<std::vector<GtkWidget*>*>(out)->push_back(child); }, &dialogs);
  for (GtkWidget* child : dialogs)
    if (dialog_widget != 0 && G_TYPE_CHECK_INSTANCE_TYPE(child, dialog_widget)) gtk_widget_destroy(child);
  webkit_script_dialog_close(traps->shown);  // in case the engine's widget is no longer found by that name
  webkit_script_dialog_unref(std::exchange(traps->shown, nullptr));
}

// "scheme://host:port" of an address; the whole address when it has no host.
std::string_view origin_of(std::string_view address) {
  auto host = address.find("://");
  if (host == std::string_view::npos) return address;
  return address.substr(0, address.find('/', host + 3));
}

// Why a spare view: starting a web process takes most of a second, so the way home out of a process that
// must be ended starts one ahead. Only away from home, so the list page costs no more memory than before.
void keep_spare_while_away(WebKitWebView* view, Traps* traps) {
  const char* address = webkit_web_view_get_uri(view);
  traps->away = address != nullptr && origin_of(address) != origin_of(traps->home);
  if (!traps->away) {
    if (traps->spare != nullptr) drop_view(std::exchange(traps->spare, nullptr));
    return;
  }
  if (traps->spare != nullptr || !traps->make_spare || gtk_widget_get_parent(GTK_WIDGET(view)) == nullptr) return;
  traps->spare = WEBKIT_WEB_VIEW(g_object_ref_sink(traps->make_spare(view)));
  webkit_web_view_load_uri(traps->spare, "about:blank");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* traps = static_cast<Traps*>(data);
  traps->dialogs_this_load = 0;
  traps->leaving_until = 0;
  keep_spare_while_away(view, traps);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* traps = static_cast<Traps*>(data);
  static constexpr const char* reasons[] = {"crashed", "passed its memory limit", "was ended as it did not answer"};
  write_stderr_line(std::string("the page's web process ") + (reason <= 2 ? reasons[reason] : "ended") + "; loading " +
                    traps->home);
  if (traps->shown != nullptr) webkit_script_dialog_unref(std::exchange(traps->shown, nullptr));
  webkit_web_view_load_uri(view, traps->home.c_str());
}

void stop_probe(Traps* traps) {
  if (traps->probe_timer != 0) g_source_remove(std::exchange(traps->probe_timer, 0));
  if (traps->probe != nullptr) {
    g_cancellable_cancel(traps->probe);
    g_object_unref(std::exchange(traps->probe, nullptr));
  }
}

void on_probe_answered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  auto* view = WEBKIT_WEB_VIEW(source);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
  if (value != nullptr) g_object_unref(value);
  bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  Traps* traps = traps_of(view);
  if (cancelled || traps == nullptr) return;  // the bound passed first, or the view is gone
  stop_probe(traps);
  auto action = std::exchange(traps->waiting, nullptr);
  if (action) action(view);  // any answer, an error too, says the web process runs
}

// Ends the web process that does not answer. With a spare view, the spare takes the view's place in the
// window and loads the home page in its running web process; else web-process-terminated loads it here.
void end_web_process(WebKitWebView* view, Traps* traps) {
  traps->waiting = nullptr;
  GtkWidget* window = gtk_widget_get_parent(GTK_WIDGET(view));
  if (traps->spare == nullptr || window == nullptr) return webkit_web_view_terminate_web_process(view);
  WebKitWebView* spare = std::exchange(traps->spare, nullptr);
  std::string home = traps->home;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_web_process_terminated), traps);
  webkit_web_view_terminate_web_process(view);
  write_stderr_line("the page's web process was ended as it did not answer; loading " + home + " in a spare view");
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(spare));
  g_object_unref(spare);  // the window holds it now
  gtk_widget_show(GTK_WIDGET(spare));
  gtk_widget_grab_focus(GTK_WIDGET(spare));
  webkit_web_view_load_uri(spare, home.c_str());
  drop_view(view);  // and with it `traps`
}

gboolean on_probe_bound(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  Traps* traps = traps_of(view);
  traps->probe_timer = 0;
  stop_probe(traps);
  end_web_process(view, traps);
  return G_SOURCE_REMOVE;
}

// Memory watch: the web processes are this program's children.
std::vector<pid_t> child_processes() {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) found.push_back(pid);
  }
  return found;
}

bool is_web_process(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name == std::string_view("WebKitWebProcess").substr(0, 15);  // the kernel keeps 15 characters
}

std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Only while a window is away from home: the embedded page's own work may take more (the engine's limit).
gboolean watch_memory(gpointer) {
  if (std::ranges::none_of(guarded(), [](const Traps* traps) { return traps->away; })) return G_SOURCE_CONTINUE;
  for (pid_t pid : child_processes()) {
    if (!is_web_process(pid)) continue;
    std::uint64_t resident = resident_bytes(pid);
    if (resident < away_kill_bytes) continue;
    write_stderr_line("a web process holds " + std::to_string(resident >> 20) + " MiB, past " +
                      std::to_string(away_kill_bytes >> 20) + " MiB: ending it");
    kill(pid, SIGKILL);  // the engine then reports the view's process as crashed
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

WebKitMemoryPressureSettings* web_process_memory_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, engine_memory_limit_mib);
  webkit_memory_pressure_settings_set_kill_threshold(settings, kill_fraction);
  webkit_memory_pressure_settings_set_poll_interval(settings, engine_poll_seconds);
  return settings;
}

void guard_page_traps(WebKitWebView* view, std::string home, SpareViewMaker make_spare) {
  auto* traps = new Traps;
  traps->home = std::move(home);
  traps->make_spare = std::move(make_spare);
  g_object_set_data_full(G_OBJECT(view), "page-traps", traps, [](gpointer p) { delete static_cast<Traps*>(p); });
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), traps);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), traps);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), traps);
  static bool watching = false;
  if (!std::exchange(watching, true)) g_timeout_add(memory_watch_ms, watch_memory, nullptr);
}

void when_page_answers(WebKitWebView* view, std::function<void(WebKitWebView*)> action) {
  Traps* traps = traps_of(view);
  if (traps == nullptr) return action(view);
  close_shown_dialog(view, traps);
  traps->leaving_until = g_get_monotonic_time() + leaving_microseconds;
  traps->waiting = std::move(action);
  if (traps->probe != nullptr) return;  // the probe under way answers for this action too
  if (!webkit_web_view_get_is_web_process_responsive(view)) return end_web_process(view, traps);
  traps->probe = g_cancellable_new();
  // Why the page's own world: a world of its own is made on first use, which a busy machine can make slower
  // than the bound; a literal touches nothing of the page.
  webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, traps->probe, on_probe_answered, nullptr);
  traps->probe_timer = g_timeout_add(answer_bound_ms, on_probe_bound, view);
}

const std::string& home_page(WebKitWebView* view) { return traps_of(view)->home; }

}  // namespace framework
