// The Windows open-beneath primitive behind scoped_open.hpp, declared apart for its tests.
#pragma once

#include <windows.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "services/scoped_open.hpp"

namespace framework::services {

// An owned handle, closed when it goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~FileHandle() { close(); }
  HANDLE get() const { return handle_; }
  // Gives the handle up without closing it.
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

// Whether Windows takes the name as exactly one entry of a directory, as written: not empty, "." or "..";
// no separator, drive or stream colon, wildcard, control or other reserved character; no trailing dot
// or blank (which the system strips); no device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
// CONOUT$, with any extension, in any case); nothing that may be another entry's short name ("~" and a
// digit); and UTF-8 text.
bool is_safe_name(std::string_view name);

enum class Target { any, directory, file };

// What the last name is opened with: NtCreateFile's access, disposition and whether it is a directory.
struct OpenRequest {
  ACCESS_MASK access;
  ULONG disposition;  // FILE_OPEN, FILE_OPEN_IF or FILE_CREATE: an existing entry is never replaced here
  Target target;
};

// Opens the names below the directory `root`, each relative to the handle of the one before it, none
// followed if it is a reparse point (symbolic link, junction, mount point). No directory on the way can be
// renamed or deleted while its handle is held. Fails with unsafe_name, symbolic_link, or the Windows
// error code of the open.
std::expected<FileHandle, ScopedError> open_beneath(HANDLE root, std::span<const std::string> names,
                                                    const OpenRequest& request, std::string_view action);

// The root directory of a scope, opened by its trusted path.
std::expected<FileHandle, ScopedError> open_root(const std::string& root, std::string_view action);

}  // namespace framework::services
