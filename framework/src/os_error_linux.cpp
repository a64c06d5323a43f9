// Error texts on Linux: the C library's strerror wording.
#include <system_error>

#include "framework/os_error.hpp"

namespace framework {

// Why not error_code::message(): the I/O library words some codes its own way (ECANCELED, for one).
std::string os_error_message(int code) { return std::system_category().message(code); }

}  // namespace framework
