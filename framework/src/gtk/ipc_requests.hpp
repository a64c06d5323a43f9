// The bridge scheme's requests on WebKitGTK: who may send them, and their bodies, read off the main loop.
#pragma once

#include <webkit2/webkit2.h>

#include "framework/ipc.hpp"

namespace framework {

// Reads the request's body on a worker thread and hands it to `deliver` on the main loop; a request without
// a body delivers "" at once. Call on the main thread.
void read_body_async(WebKitURISchemeRequest* request, BodyDelivery deliver);

// Adds to `content`, once compiled (in `storage_dir`), the engine's content rule that blocks every load of the
// bridge scheme unless the top page is the application origin. Why: the engine copies a request's body into
// this process before the scheme handler can refuse it; a blocked load never leaves the page's own process.
void keep_other_pages_from_bridge(WebKitUserContentManager* content, const char* storage_dir);

}  // namespace framework
