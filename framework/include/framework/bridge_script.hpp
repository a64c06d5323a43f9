// The script that gives every page its way to the native side.
#pragma once

#include <string>

namespace framework {

// Runs before the page's own scripts: defines window.__nativeBridge.
const std::string& bridge_page_script();

}  // namespace framework
