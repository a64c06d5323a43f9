// Keeps a page from holding the window: script dialogs in a loop, a web process that stops answering or grows.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace framework {

// The memory-pressure settings that every web process of the context runs under; free with
// webkit_memory_pressure_settings_free.
WebKitMemoryPressureSettings* web_process_memory_settings();

// Makes a web view like `like`: the same context, settings, user content and handlers, guarded the same way,
// in no window yet.
using SpareViewMaker = std::function<WebKitWebView*(WebKitWebView* like)>;

// Gives a page at most a few script dialogs per load (later ones are answered as dismissed), loads `home`
// whenever the engine ends the view's web process, and ends any web process of this program that grows past
// the memory limit. With `make_spare`, while the view shows a page of another origin than `home`, a spare
// view keeps a web process started for the way home.
void guard_page_traps(WebKitWebView* view, std::string home, SpareViewMaker make_spare = {});

// Runs `action` once the page can take it: a shown script dialog is closed and the page's next ones are
// dismissed; then the web process must answer within a short bound, else it is ended and `home` loads in
// its place (in the spare view, put into the window in its stead, when there is one). A later call before
// the answer replaces the waiting action.
void when_page_answers(WebKitWebView* view, std::function<void(WebKitWebView*)> action);

// The page the window comes home to (the address given to guard_page_traps).
const std::string& home_page(WebKitWebView* view);

}  // namespace framework
