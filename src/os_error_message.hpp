// The operating system's own text for an error code; one implementation per platform.
#pragma once

#include <string>

namespace ravolen {

// The message as the platform words it, possibly with trailing blanks or line ends.
std::string os_error_message(int code);

}  // namespace ravolen
