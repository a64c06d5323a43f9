// Error texts on Linux: the C library's strerror wording.
#include "os_error_message.hpp"

#include <system_error>

namespace ravolen {

// Why not error_code::message(): the I/O library words some codes its own way (ECANCELED, for one).
std::string os_error_message(int code) { return std::system_category().message(code); }

}  // namespace ravolen
