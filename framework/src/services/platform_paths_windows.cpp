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
