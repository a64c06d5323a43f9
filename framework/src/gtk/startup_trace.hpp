// Start-up measurements of a web view, written to standard error when WEBVIEW_STARTUP_TRACE is set.
#pragma once

#include <webkit2/webkit2.h>

namespace framework {

// Traces `view`'s load steps, requests and drawings, if the environment asks for it.
void trace_startup(WebKitWebView* view);

}  // namespace framework
