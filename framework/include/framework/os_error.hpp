// The operating system's own text for an error code; one implementation per platform.
#pragma once

#include <string>

namespace framework {

// The message as the platform words it (the C library on Linux, the system message table on Windows),
// possibly with trailing blanks or line ends.
std::string os_error_message(int code);

// "<message> (os error N)": the message without its trailing blanks and line ends, then the code.
std::string os_error_text(int code);

}  // namespace framework
