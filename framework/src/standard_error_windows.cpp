// Standard error on Windows: WriteFile on the process's handle, which a GUI program has only when its
// caller handed one over. Not the C run time's descriptor 2, whose text mode would turn "\n" into "\r\n".
#include <windows.h>

#include <algorithm>

#include "standard_error.hpp"

namespace framework {

void write_standard_error(std::string_view bytes) noexcept {
  HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(stream, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace framework
