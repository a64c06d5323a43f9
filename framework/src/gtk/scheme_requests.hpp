// The web view's custom schemes on WebKitGTK: the application origin, the bridge and the asset protocol.
#pragma once

#include <webkit2/webkit2.h>

namespace framework {

class GtkToolkit;

// Registers the handlers of the app, ipc and asset schemes on `context`, as secure and CORS-enabled
// schemes; their requests are answered through `toolkit`'s web views.
void register_schemes(WebKitWebContext* context, GtkToolkit* toolkit);

}  // namespace framework
