// Keeps a web view on pages it can show, and gives it the desktop's history keys.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace framework {

// Ignores navigations and new windows to addresses the view cannot show (the page stays), and turns
// Alt+Left, Alt+Right, F5 and Ctrl+R pressed in `window` into back, forward and reload.
void guard_navigation(GtkWindow* window, WebKitWebView* view);

}  // namespace framework
