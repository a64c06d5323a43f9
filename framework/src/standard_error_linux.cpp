// Standard error on Linux: write(2) on descriptor 2.
#include <unistd.h>

#include "standard_error.hpp"

namespace framework {

void write_standard_error(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace framework
