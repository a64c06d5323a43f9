// Test helpers for the page services on Windows: known folders and a scope directory of the test's own.
#pragma once

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace services_test {

// UTF-8 text of a path, as the page sends it.
inline std::string text(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

inline std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
  wchar_t* dir = nullptr;
  if (FAILED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &dir))) throw std::runtime_error("no folder");
  std::filesystem::path path(dir);
  ::CoTaskMemFree(dir);
  return path;
}

// Removes path and all it holds by names the system takes as written (the \\?\ form): a file that a
// failing test left under a device name ("COM1", "CONOUT$") is removed as that file, where the plain
// form would open the device and could wait on it for ever.
inline void remove_all_as_written(const std::filesystem::path& path, std::error_code& error) {
  std::filesystem::remove_all(std::filesystem::path(L"\\\\?\\" + std::filesystem::absolute(path).native()), error);
}

// The application data directory of an identifier of this process's own, below the user's roaming
// folder, removed with all it holds when it goes.
class AppDataDir {
 public:
  AppDataDir()
      : identifier_("Ravolen-test-" + std::to_string(::GetCurrentProcessId())),
        path_(known_folder(FOLDERID_RoamingAppData) / identifier_) {
    std::error_code ignored;
    remove_all_as_written(path_, ignored);
    std::filesystem::create_directories(path_);
  }
  ~AppDataDir() {
    std::error_code ignored;
    remove_all_as_written(path_, ignored);
  }
  AppDataDir(const AppDataDir&) = delete;
  AppDataDir& operator=(const AppDataDir&) = delete;
  const std::string& identifier() const { return identifier_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::string identifier_;
  std::filesystem::path path_;
};

}  // namespace services_test
