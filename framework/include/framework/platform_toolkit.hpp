// The window platform of this build, which the start-up hands to the application builder.
#pragma once

#include <memory>

#include "framework/toolkit.hpp"

namespace framework {

// GTK and WebKitGTK on Linux; on Windows a stand-in whose init fails, as no web-view host is built there.
std::unique_ptr<Toolkit> make_platform_toolkit();

}  // namespace framework
