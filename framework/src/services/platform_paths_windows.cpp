// Paths on Windows: "\" and ";", drive-letter and UNC forms with either separator, and the known folders.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "services/platform_paths.hpp"
#include "windows/wide_text.hpp"

namespace framework::services {
namespace {

namespace fs = std::filesystem;

struct TaskMemoryFree {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

// The folder as configured, whether or not it exists yet (as the XDG directories on Linux).
std::optional<fs::path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* dir = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &dir);
  std::unique_ptr<wchar_t, TaskMemoryFree> owned(dir);
  if (FAILED(result) || dir == nullptr || *dir == L'\0') return std::nullopt;
  return fs::path(dir);
}

std::optional<fs::path> executable_dir() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return std::nullopt;
    if (length < name.size()) {
      name.resize(length);
      return fs::path(name).parent_path();
    }
    if (name.size() >= 32768) return std::nullopt;
    name.resize(name.size() * 2);
  }
}

std::optional<fs::path> temp_dir() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, dir);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  // The system's text ends with a separator.
  return fs::path(std::wstring_view(dir, length)).parent_path();
}

}  // namespace

const char path_separator = '\\';
const char path_list_delimiter = ';';

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

std::optional<std::size_t> absolute_root_length(std::string_view text) {
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (text.size() >= 3 && is_letter(text[0]) && text[1] == ':' && is_path_separator(text[2])) return 3;
  // "\\server\share\": both names present, and neither the "." or "?" of the device and verbatim forms.
  if (text.size() < 2 || !is_path_separator(text[0]) || !is_path_separator(text[1])) return std::nullopt;
  auto name_end = [&](std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && !is_path_separator(text[end])) ++end;
    return end;
  };
  const std::size_t server_end = name_end(2);
  const std::string_view server = text.substr(2, server_end - 2);
  if (server.empty() || server == "." || server == "?" || server_end == text.size()) return std::nullopt;
  const std::size_t share_end = name_end(server_end + 1);
  if (share_end == server_end + 1) return std::nullopt;
  return share_end == text.size() ? share_end : share_end + 1;
}

std::string normal_root(std::string_view root) {
  std::string normal(root);
  for (char& c : normal) {
    if (c == '/') c = '\\';
  }
  if (!normal.ends_with('\\')) normal += '\\';
  return comparable_name(normal);
}

std::string comparable_name(std::string_view name) {
  auto wide = windows::wide_from_utf8(name);
  if (!wide || wide->empty()) return std::string(name);
  // The invariant upper case: what the file systems' own case tables come closest to.
  const int length = static_cast<int>(wide->size());
  const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide->c_str(), length, nullptr, 0, nullptr,
                                   nullptr, 0);
  if (size <= 0) return std::string(name);
  std::wstring upper(static_cast<std::size_t>(size), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide->c_str(), length, upper.data(), size, nullptr, nullptr,
                  0);
  return windows::utf8_from_wide(upper);
}

std::optional<fs::path> path_from_text(std::string_view text) {
  auto wide = windows::wide_from_utf8(text);
  if (!wide) return std::nullopt;
  return fs::path(std::move(*wide));
}

std::string text_of_path(const fs::path& path) { return windows::utf8_from_wide(path.native()); }

std::optional<std::string> resolve_path_text(std::string_view text) {
  auto wide = windows::wide_from_utf8(text);
  if (!wide) return std::nullopt;
  // The system's own resolution: the drive's working directory for "C:x", the current drive for "\x".
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  fs::path resolved(full);
  // Trailing separators go, as on Linux, but a root keeps its own.
  while (resolved.has_relative_path() && !resolved.has_filename()) resolved = resolved.parent_path();
  return text_of_path(resolved);
}

std::optional<fs::path> platform_base_directory(int directory) {
  switch (directory) {
    case 1: return known_folder(FOLDERID_Music);
    case 2: return known_folder(FOLDERID_LocalAppData);
    case 3: return known_folder(FOLDERID_RoamingAppData);
    case 4: return known_folder(FOLDERID_RoamingAppData);
    case 5: return known_folder(FOLDERID_LocalAppData);
    case 6: return known_folder(FOLDERID_Documents);
    case 7: return known_folder(FOLDERID_Downloads);
    case 8: return known_folder(FOLDERID_Pictures);
    case 9: return known_folder(FOLDERID_Public);
    case 10: return known_folder(FOLDERID_Videos);
    case 11: return executable_dir();
    case 12: return temp_dir();
    case 18: return known_folder(FOLDERID_Desktop);
    case 21: return known_folder(FOLDERID_Profile);
    case 23: return known_folder(FOLDERID_Templates);
    // No user executables, fonts or run-time folders of the user's own on Windows.
    default: return std::nullopt;
  }
}

}  // namespace framework::services
