// UTF-8 and UTF-16 conversions through the system's own converters.
#include "windows/wide_text.hpp"

#include <windows.h>

namespace framework::windows {

// Each conversion makes two calls: the first, with no buffer, measures the UTF-16 length, and the
// second fills a string of exactly that size. MB_ERR_INVALID_CHARS makes ill-formed input fail the
// measuring call, which gives nullopt.
std::optional<std::wstring> wide_from_utf8(std::string_view text) {
  // A zero length would make the measuring call return 0 and look like a failure, so empty text is
  // answered here.
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size);
  return wide;
}

// The same measure-then-fill pair as above; if measuring fails, the result is an empty string, the
// same as for empty input.
std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

}  // namespace framework::windows
