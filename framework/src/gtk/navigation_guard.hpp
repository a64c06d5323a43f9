// Keeps a web view on pages it can show, and gives it the desktop's history keys.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace framework {

// Ignores navigations and new windows to addresses the view cannot show (the page stays), and turns
// Alt+Left, Alt+Right, F5, Ctrl+R and Alt+Home pressed in `window` into back, forward, reload and a load of
// `home`, whatever the page does (see page_traps.hpp).
void guard_navigation(GtkWindow* window, WebKitWebView* view, std::string home);

}  // namespace framework
