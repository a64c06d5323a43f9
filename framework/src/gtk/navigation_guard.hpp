// Keeps a web view on pages it can show, and gives it the desktop's history keys.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "gtk/page_traps.hpp"

namespace framework {

// Ignores navigations and new windows to addresses the view cannot show (the page stays), and keeps the
// view's page from holding the window (see page_traps.hpp).
void guard_web_view(WebKitWebView* view, std::string home, SpareViewMaker make_spare = {});

// guard_web_view, and turns Alt+Left, Alt+Right, F5, Ctrl+R and Alt+Home pressed in `window` into back,
// forward, reload and a load of `home` in the view the window holds, whatever the page does.
void guard_navigation(GtkWindow* window, WebKitWebView* view, std::string home, SpareViewMaker make_spare = {});

}  // namespace framework
