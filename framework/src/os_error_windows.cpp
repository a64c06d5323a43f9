// Error texts on Windows: the system message table through FormatMessageW, converted to UTF-8.
#include <windows.h>

#include <memory>
#include <string>

#include "framework/os_error.hpp"
#include "windows/wide_text.hpp"

namespace framework {
namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { ::LocalFree(text); }
};

}  // namespace

std::string os_error_message(int code) {
  wchar_t* buffer = nullptr;
  // Language 0: the user's language, falling back as the system does.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const DWORD lookup_error = length == 0 ? ::GetLastError() : 0;
  std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
  // A table without the code (Wine's has no Winsock texts) still gives a text that says what happened.
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
  if (length == 0) {
    std::string text = "the system has no message for this error (lookup failed with error ";
    text += std::to_string(lookup_error);
    text += ')';
    return text;
  }
  return windows::utf8_from_wide(std::wstring_view(buffer, length));
}

}  // namespace framework
