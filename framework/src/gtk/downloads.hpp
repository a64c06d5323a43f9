// Downloads from any page: saved only where the person chooses in the save dialog, and never half-written.
#pragma once

#include <webkit2/webkit2.h>

namespace framework {

// Takes every download of `context` from the engine. Each one first asks the person with the desktop's
// save dialog, in the download folder, under the server's name made safe; Cancel writes nothing, and an
// existing file is replaced only when the person confirmed it there. While that dialog is open, and for a
// few seconds after it closed, further downloads are cancelled. The engine writes into a private folder
// beside the chosen file; the file gets its chosen name only once complete, and what the engine wrote is
// removed when it fails or is cancelled.
void guard_downloads(WebKitWebContext* context);

}  // namespace framework
