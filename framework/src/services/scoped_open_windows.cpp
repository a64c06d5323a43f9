// The Windows form of opening beneath a scope's root: a walk of NtCreateFile calls, each name opened
// relative to the handle of the directory before it, reparse points opened as themselves and refused.
#include "services/scoped_open_windows.hpp"

#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <vector>

#include "windows/wide_text.hpp"

namespace framework::services {
namespace {

constexpr NTSTATUS status_file_is_a_directory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS status_not_a_directory = static_cast<NTSTATUS>(0xC0000103);

// Without FILE_SHARE_DELETE: nobody can rename or delete what the walk holds open.
constexpr ULONG share_all_but_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;

ScopedError failure(std::string_view action, DWORD code) {
  return {ScopedError::Kind::os_error, static_cast<int>(code), action};
}

ScopedError kind_failure(ScopedError::Kind kind, std::string_view action) { return {kind, 0, action}; }

ScopedError status_failure(std::string_view action, NTSTATUS status) {
  if (status == status_file_is_a_directory) return kind_failure(ScopedError::Kind::not_regular_file, action);
  // A file where a directory was expected: as on Linux, the path names nothing.
  if (status == status_not_a_directory) return failure(action, ERROR_PATH_NOT_FOUND);
  return failure(action, ::RtlNtStatusToDosError(status));
}

bool is_device_name(std::wstring_view name) {
  // The system reads a device name with any extension, and with blanks before the extension, as the device.
  std::wstring base(name.substr(0, name.find(L'.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (auto& c : base) c = static_cast<wchar_t>(std::towupper(c));
  static constexpr std::array<std::wstring_view, 6> plain = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::ranges::find(plain, base) != plain.end()) return true;
  if (base.size() != 4 || (!base.starts_with(L"COM") && !base.starts_with(L"LPT"))) return false;
  const wchar_t digit = base[3];
  // Superscript one, two and three count as digits here.
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
}

std::expected<FileHandle, NTSTATUS> open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access,
                                                  ULONG disposition, ULONG options) {
  UNICODE_STRING object_name;
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  object_name.Buffer = const_cast<wchar_t*>(name.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, share_all_but_delete, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) return std::unexpected(status);
  return FileHandle(handle);
}

// What the handle refers to must not be a reparse point: it was opened as itself, so refusing it here
// leaves no gap in which it could be swapped.
std::expected<void, ScopedError> check_not_reparse_point(const FileHandle& handle, std::string_view action) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return std::unexpected(failure(action, ::GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::unexpected(kind_failure(ScopedError::Kind::symbolic_link, action));
  return {};
}

bool all_safe(std::span<const std::string> names) { return std::ranges::all_of(names, is_safe_name); }

// For a file below the root: the root itself is a directory.
std::expected<FileHandle, ScopedError> open_in_scope(const ScopedPath& path, const OpenRequest& request,
                                                     std::string_view action) {
  if (path.below.empty()) return std::unexpected(kind_failure(ScopedError::Kind::not_regular_file, action));
  if (!all_safe(path.below)) return std::unexpected(kind_failure(ScopedError::Kind::unsafe_name, action));
  auto root = open_root(path.root, action);
  if (!root) return root;
  return open_beneath(root->get(), path.below, request, action);
}

bool is_missing(const ScopedError& error) {
  return error.kind == ScopedError::Kind::os_error &&
         (error.os_error == ERROR_FILE_NOT_FOUND || error.os_error == ERROR_PATH_NOT_FOUND);
}

// A regular file on a disk: not a directory, a device or a pipe; and one with no other hard link, which
// could lie outside the scope.
std::expected<std::uint64_t, ScopedError> regular_file_size(const FileHandle& file, std::string_view action) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::unexpected(failure(action, ::GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(file.get()) != FILE_TYPE_DISK)
    return std::unexpected(kind_failure(ScopedError::Kind::not_regular_file, action));
  if (info.nNumberOfLinks > 1) return std::unexpected(kind_failure(ScopedError::Kind::other_links, action));
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// Whether `name` in `dir` may be replaced: it is missing (and may be created) or a regular file.
std::expected<void, ScopedError> check_replaceable(HANDLE dir, const std::wstring& name, const WriteMode& mode) {
  auto existing = open_relative(dir, name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (!existing) {
    const ScopedError error = status_failure("open", existing.error());
    if (is_missing(error) && (mode.create || mode.create_new)) return {};
    return std::unexpected(error);
  }
  if (auto plain = check_not_reparse_point(*existing, "open"); !plain) return plain;
  if (auto size = regular_file_size(*existing, "open"); !size) return std::unexpected(size.error());
  if (mode.create_new) return std::unexpected(failure("open", ERROR_ALREADY_EXISTS));
  return {};
}

bool write_all(const FileHandle& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

// Writes a new file beside `name` in `dir`, then renames it over `name` relative to the same handle.
std::expected<void, ScopedError> replace_file(HANDLE dir, const std::string& name, std::span<const std::uint8_t> bytes,
                                              const WriteMode& mode) {
  const std::wstring wide_name = *windows::wide_from_utf8(name);
  if (auto replaceable = check_replaceable(dir, wide_name, mode); !replaceable) return replaceable;
  FileHandle file;
  for (int attempt = 0;; ++attempt) {
    auto created = open_relative(dir, *windows::wide_from_utf8(temporary_name_beside(name)),
                                 FILE_GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
    if (created) {
      file = std::move(*created);
      break;
    }
    const ScopedError error = status_failure("open", created.error());
    if (error.os_error != ERROR_ALREADY_EXISTS || attempt == 8) return std::unexpected(error);
  }
  // From here on every failure deletes the new file as its handle closes; the old one is untouched.
  auto fail = [&](std::string_view action, DWORD code) -> std::expected<void, ScopedError> {
    FILE_DISPOSITION_INFO remove{TRUE};
    ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
    file.close();
    return std::unexpected(failure(action, code));
  };
  if (!write_all(file, bytes)) return fail("write", ::GetLastError());
  if (!::FlushFileBuffers(file.get())) return fail("write", ::GetLastError());
  // The rename information ends in the new name, whose length it gives in bytes. Why NtSetInformationFile:
  // SetFileInformationByHandle may turn the name into a full path first, which no root directory takes.
  const std::size_t name_bytes = wide_name.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = mode.create_new ? FALSE : TRUE;
  rename->RootDirectory = dir;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, wide_name.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS renamed = ::NtSetInformationFile(file.get(), &io, rename, static_cast<ULONG>(buffer.size()),
                                                  FileRenameInformation);
  if (renamed < 0) return fail("replace", status_failure("replace", renamed).os_error);
  file.close();
  return {};
}

}  // namespace

bool is_safe_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  auto wide = windows::wide_from_utf8(name);
  if (!wide) return false;
  for (std::size_t i = 0; i < wide->size(); ++i) {
    const wchar_t c = (*wide)[i];
    if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").contains(c)) return false;
    if (c == L'~' && i + 1 < wide->size() && (*wide)[i + 1] >= L'0' && (*wide)[i + 1] <= L'9') return false;
  }
  if (wide->back() == L'.' || wide->back() == L' ') return false;
  return !is_device_name(*wide);
}

std::expected<FileHandle, ScopedError> open_root(const std::string& root, std::string_view action) {
  auto wide = windows::wide_from_utf8(root);
  if (!wide) return std::unexpected(failure(action, ERROR_INVALID_NAME));
  HANDLE handle = ::CreateFileW(wide->c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share_all_but_delete,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(failure(action, ::GetLastError()));
  return FileHandle(handle);
}

std::expected<FileHandle, ScopedError> open_beneath(HANDLE root, std::span<const std::string> names,
                                                    const OpenRequest& request, std::string_view action) {
  if (names.empty() || !all_safe(names)) return std::unexpected(kind_failure(ScopedError::Kind::unsafe_name, action));
  FileHandle held;
  HANDLE dir = root;
  for (const auto& name : names.first(names.size() - 1)) {
    auto next = open_relative(dir, *windows::wide_from_utf8(name), FILE_TRAVERSE, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!next) return std::unexpected(status_failure(action, next.error()));
    if (auto plain = check_not_reparse_point(*next, action); !plain) return std::unexpected(plain.error());
    held = std::move(*next);
    dir = held.get();
  }
  ULONG options = 0;
  if (request.target == Target::directory) options = FILE_DIRECTORY_FILE;
  if (request.target == Target::file) options = FILE_NON_DIRECTORY_FILE;
  auto last = open_relative(dir, *windows::wide_from_utf8(names.back()), request.access, request.disposition, options);
  if (!last) return std::unexpected(status_failure(action, last.error()));
  if (auto plain = check_not_reparse_point(*last, action); !plain) return std::unexpected(plain.error());
  return std::move(*last);
}

std::expected<bool, ScopedError> scoped_exists(const ScopedPath& path) {
  if (path.below.empty()) {
    auto wide = windows::wide_from_utf8(path.root);
    if (!wide) return std::unexpected(failure("check", ERROR_INVALID_NAME));
    if (::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    return std::unexpected(failure("check", error));
  }
  auto found = open_in_scope(path, {FILE_READ_ATTRIBUTES, FILE_OPEN, Target::any}, "check");
  if (found) return true;
  if (is_missing(found.error())) return false;
  return std::unexpected(found.error());
}

// Windows keeps no permission bits: the mode is accepted and has no effect.
std::expected<void, ScopedError> scoped_make_directory(const ScopedPath& path, unsigned) {
  constexpr std::string_view action = "create directory";
  if (path.below.empty()) {
    auto wide = windows::wide_from_utf8(path.root);
    if (!wide) return std::unexpected(failure(action, ERROR_INVALID_NAME));
    if (!::CreateDirectoryW(wide->c_str(), nullptr)) return std::unexpected(failure(action, ::GetLastError()));
    return {};
  }
  auto made = open_in_scope(path, {FILE_LIST_DIRECTORY, FILE_CREATE, Target::directory}, action);
  if (!made) return std::unexpected(made.error());
  return {};
}

std::expected<std::string, ScopedError> scoped_read_file(const ScopedPath& path) {
  auto file = open_in_scope(path, {FILE_GENERIC_READ, FILE_OPEN, Target::file}, "open");
  if (!file) return std::unexpected(file.error());
  auto size = regular_file_size(*file, "open");
  if (!size) return std::unexpected(size.error());
  const ScopedError too_large = kind_failure(ScopedError::Kind::too_large, "read");
  if (*size > max_read_size) return std::unexpected(too_large);
  std::string content;
  std::size_t filled = 0;
  // One byte more than the size, so that a file that has not grown is read to its end in one go.
  std::size_t wanted = *size == 0 ? 65536 : static_cast<std::size_t>(*size) + 1;
  for (;;) {
    DWORD read_error = 0;
    bool at_end = false;
    content.resize_and_overwrite(wanted, [&](char* data, std::size_t capacity) {
      while (filled < capacity) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(capacity - filled, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file->get(), data + filled, chunk, &got, nullptr)) {
          read_error = ::GetLastError();
          at_end = true;
          break;
        }
        if (got == 0) {
          at_end = true;
          break;
        }
        filled += got;
      }
      return filled;
    });
    if (read_error != 0) return std::unexpected(failure("read", read_error));
    if (filled > max_read_size) return std::unexpected(too_large);
    if (at_end) return content;
    wanted = std::min<std::size_t>(wanted * 2, max_read_size + 1);
  }
}

std::expected<void, ScopedError> scoped_write_file(const ScopedPath& path, std::span<const std::uint8_t> bytes,
                                                   const WriteMode& mode) {
  if (!mode.append) {
    if (path.below.empty()) return std::unexpected(kind_failure(ScopedError::Kind::not_regular_file, "open"));
    if (!all_safe(path.below)) return std::unexpected(kind_failure(ScopedError::Kind::unsafe_name, "open"));
    auto root = open_root(path.root, "open");
    if (!root) return std::unexpected(root.error());
    std::span<const std::string> names = path.below;
    if (names.size() == 1) return replace_file(root->get(), names.back(), bytes, mode);
    auto parent = open_beneath(root->get(), names.first(names.size() - 1),
                               {FILE_TRAVERSE, FILE_OPEN, Target::directory}, "open");
    if (!parent) return std::unexpected(parent.error());
    return replace_file(parent->get(), names.back(), bytes, mode);
  }
  ULONG disposition = FILE_OPEN;
  if (mode.create) disposition = FILE_OPEN_IF;
  if (mode.create_new) disposition = FILE_CREATE;
  // Appending asks for no right to write elsewhere in the file; the system then writes at its end.
  auto file = open_in_scope(path, {FILE_APPEND_DATA, disposition, Target::file}, "open");
  if (!file) return std::unexpected(file.error());
  if (auto size = regular_file_size(*file, "open"); !size) return std::unexpected(size.error());
  if (!write_all(*file, bytes)) return std::unexpected(failure("write", ::GetLastError()));
  if (!::CloseHandle(file->get())) return std::unexpected(failure("write", ::GetLastError()));
  // Closed above; the owner must not close it again.
  (void)file->release();
  return {};
}

}  // namespace framework::services
