// The Linux form of opening beneath a scope's root: openat2(2) where the kernel has it, else a walk of
// openat(2) calls from one directory descriptor to the next that follows no link.
#include "services/scoped_open_linux.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "services/scoped_open.hpp"

namespace framework::services {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close is interrupted, so it is never retried.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return errno;
  return 0;
}

namespace {

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool all_plain(std::span<const std::string> names) {
  return std::all_of(names.begin(), names.end(), [](const std::string& name) { return is_plain_name(name); });
}

std::expected<FileDescriptor, int> open_at(int dir, const char* name, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return FileDescriptor(fd);
}

// One name, never followed if it is a link. O_PATH with O_NOFOLLOW opens a link itself instead of
// failing, so for O_PATH the type is checked on the descriptor.
std::expected<FileDescriptor, int> open_name_at(int dir, const std::string& name, int flags, mode_t mode) {
  const bool path_only = (flags & O_PATH) != 0;
  const bool wants_directory = (flags & O_DIRECTORY) != 0;
  if (path_only) flags &= ~O_DIRECTORY;
  auto fd = open_at(dir, name.c_str(), flags | O_NOFOLLOW, mode);
  if (!fd || !path_only) return fd;
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(errno);
  if (S_ISLNK(info.st_mode)) return std::unexpected(ELOOP);
  if (wants_directory && !S_ISDIR(info.st_mode)) return std::unexpected(ENOTDIR);
  return fd;
}

std::expected<FileDescriptor, int> open_by_walk(int root, std::span<const std::string> names, int flags,
                                                mode_t mode) {
  if (names.empty()) return open_at(root, ".", flags, mode);
  FileDescriptor held;
  int dir = root;
  for (const auto& name : names.first(names.size() - 1)) {
    auto next = open_name_at(dir, name, O_PATH | O_DIRECTORY, 0);
    if (!next) return next;
    held = std::move(*next);
    dir = held.get();
  }
  return open_name_at(dir, names.back(), flags, mode);
}

std::expected<FileDescriptor, int> open_by_kernel(int root, std::span<const std::string> names, int flags,
                                                  mode_t mode) {
  std::string relative = names.empty() ? std::string(".") : names.front();
  for (const auto& name : names.subspan(names.empty() ? 0 : 1)) relative += "/" + name;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;  // openat2 refuses a mode that it would not use
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
    // EAGAIN: the kernel saw a rename race during the lookup and asks to try again.
    if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
    if (errno == EXDEV) return std::unexpected(ELOOP);  // the way would have left the root
    return std::unexpected(errno);
  }
}

std::expected<FileDescriptor, int> open_root(const std::filesystem::path& root) {
  return open_at(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY, 0);
}

std::expected<FileDescriptor, int> open_in_scope(const ScopedPath& path, int flags, mode_t mode) {
  auto root = open_root(path.root);
  if (!root) return root;
  return open_beneath(root->get(), path.below, flags, mode, BeneathResolution::kernel);
}

// The directory that holds the last name of a path with at least one name below its root.
std::expected<FileDescriptor, int> open_parent_in_scope(const ScopedPath& path) {
  if (!all_plain(path.below)) return std::unexpected(EINVAL);
  auto root = open_root(path.root);
  if (!root) return root;
  std::span<const std::string> names = path.below;
  return open_beneath(root->get(), names.first(names.size() - 1), O_PATH | O_DIRECTORY, 0, BeneathResolution::kernel);
}

ScopedError os_failure(std::string_view action, int error) {
  return {error == ELOOP ? ScopedError::Kind::symbolic_link : ScopedError::Kind::os_error, error, action};
}

bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

// Opens without waiting (a FIFO or a device would block an ordinary open) and refuses anything but a
// regular file; the descriptor blocks again afterwards.
std::expected<std::pair<FileDescriptor, struct stat>, ScopedError> open_regular(const ScopedPath& path, int flags,
                                                                                mode_t mode) {
  auto fd = open_in_scope(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (!fd) {
    // Sockets, and FIFOs opened for writing without a reader, fail with ENXIO: say what they are.
    if (fd.error() == ENXIO || fd.error() == ENODEV) {
      struct stat info {};
      auto probe = open_in_scope(path, O_PATH, 0);
      if (probe && ::fstat(probe->get(), &info) == 0 && !S_ISREG(info.st_mode))
        return std::unexpected(ScopedError{ScopedError::Kind::not_regular_file, 0, "open"});
    }
    return std::unexpected(os_failure("open", fd.error()));
  }
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(os_failure("open", errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(ScopedError{ScopedError::Kind::not_regular_file, 0, "open"});
  // Why: another name of the file may lie outside the scope, and the content is the same through either.
  if (info.st_nlink > 1) return std::unexpected(ScopedError{ScopedError::Kind::other_links, 0, "open"});
  int status = ::fcntl(fd->get(), F_GETFL);
  if (status < 0 || ::fcntl(fd->get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    return std::unexpected(os_failure("open", errno));
  return std::pair{std::move(*fd), info};
}

// What replacing `name` finds there: nothing, or a regular file of one link whose permission bits the new
// file takes over.
std::expected<std::optional<mode_t>, ScopedError> replaced_file(int dir, const std::string& name,
                                                               const WriteMode& mode) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && (mode.create || mode.create_new)) return std::nullopt;
    return std::unexpected(os_failure("open", errno));
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(os_failure("open", ELOOP));
  if (!S_ISREG(info.st_mode)) return std::unexpected(ScopedError{ScopedError::Kind::not_regular_file, 0, "open"});
  if (mode.create_new) return std::unexpected(os_failure("open", EEXIST));
  if (info.st_nlink > 1) return std::unexpected(ScopedError{ScopedError::Kind::other_links, 0, "open"});
  return info.st_mode & 0777;
}

}  // namespace

ReplaceCalls::ReplaceCalls()
    : create([](int dir, const char* name, mode_t mode) {
        return ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
      }),
      write([](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }),
      sync([](int fd) { return ::fsync(fd); }),
      rename([](int dir, const char* from, const char* to, bool replace) {
        if (replace) return ::renameat(dir, from, dir, to);
        if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL) return -1;
        // A file system without RENAME_NOREPLACE: a hard link fails just as well when `to` exists.
        if (::linkat(dir, from, dir, to, 0) != 0) return -1;
        ::unlinkat(dir, from, 0);
        return 0;
      }),
      remove([](int dir, const char* name) { return ::unlinkat(dir, name, 0); }) {}

std::expected<void, ScopedError> replace_file_at(int dir, const std::string& name, std::span<const std::uint8_t> bytes,
                                                 const WriteMode& mode, const ReplaceCalls& calls) {
  auto replaced = replaced_file(dir, name, mode);
  if (!replaced) return std::unexpected(replaced.error());
  const mode_t permissions = replaced->value_or(static_cast<mode_t>(mode.permissions));

  std::string temporary;
  FileDescriptor fd;
  for (int attempt = 0;; ++attempt) {
    temporary = temporary_name_beside(name);
    int created = -1;
    do {
      created = calls.create(dir, temporary.c_str(), permissions);
    } while (created < 0 && errno == EINTR);
    if (created >= 0) {
      fd = FileDescriptor(created);
      break;
    }
    if (errno != EEXIST || attempt == 8) return std::unexpected(os_failure("open", errno));
  }
  // From here on every failure removes the new file; the old one has not been touched.
  auto fail = [&](std::string_view action, int error) -> std::expected<void, ScopedError> {
    fd.close();
    calls.remove(dir, temporary.c_str());
    return std::unexpected(os_failure(action, error));
  };
  // The creation mode passed the umask; a replaced file's bits are kept exactly.
  if (replaced->has_value() && ::fchmod(fd.get(), permissions) != 0) return fail("open", errno);
  while (!bytes.empty()) {
    ssize_t written = calls.write(fd.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail("write", errno);
    if (written == 0) return fail("write", EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  if (calls.sync(fd.get()) != 0) return fail("write", errno);
  if (int error = fd.close(); error != 0) return fail("write", error);
  if (calls.rename(dir, temporary.c_str(), name.c_str(), !mode.create_new) != 0) return fail("replace", errno);
  return {};
}

std::expected<FileDescriptor, int> open_beneath(int root, std::span<const std::string> names, int flags,
                                                mode_t mode, BeneathResolution resolution) {
  if (!all_plain(names)) return std::unexpected(EINVAL);
  if (resolution == BeneathResolution::kernel) {
    auto fd = open_by_kernel(root, names, flags, mode);
    // Older kernels lack openat2; some container seccomp filters answer EPERM for calls they do not know.
    if (fd || (fd.error() != ENOSYS && fd.error() != EPERM)) return fd;
  }
  return open_by_walk(root, names, flags, mode);
}

std::expected<bool, ScopedError> scoped_exists(const ScopedPath& path) {
  if (path.below.empty()) {
    struct stat info {};
    if (::stat(path.root.c_str(), &info) == 0) return true;
    if (is_missing(errno)) return false;
    return std::unexpected(os_failure("check", errno));
  }
  auto fd = open_in_scope(path, O_PATH, 0);
  if (fd) return true;
  if (is_missing(fd.error())) return false;
  return std::unexpected(os_failure("check", fd.error()));
}

std::expected<void, ScopedError> scoped_make_directory(const ScopedPath& path, unsigned permissions) {
  const auto mode = static_cast<mode_t>(permissions);
  if (path.below.empty()) {
    if (::mkdir(path.root.c_str(), mode) != 0) return std::unexpected(os_failure("create directory", errno));
    return {};
  }
  auto parent = open_parent_in_scope(path);
  if (!parent) return std::unexpected(os_failure("create directory", parent.error()));
  // mkdirat never follows a link in the last place: an existing one fails with EEXIST.
  if (::mkdirat(parent->get(), path.below.back().c_str(), mode) != 0)
    return std::unexpected(os_failure("create directory", errno));
  return {};
}

std::expected<std::string, ScopedError> scoped_read_file(const ScopedPath& path) {
  auto opened = open_regular(path, O_RDONLY, 0);
  if (!opened) return std::unexpected(opened.error());
  auto& [fd, info] = *opened;
  const ScopedError too_large{ScopedError::Kind::too_large, 0, "read"};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_read_size) return std::unexpected(too_large);
  // One byte more than the size, so that a file that has not grown is read to its end in one go. The
  // buffer is not cleared first: on a large file, touching its pages twice costs as much as the read.
  std::size_t wanted = size == 0 ? 65536 : static_cast<std::size_t>(size) + 1;
  std::string content;
  std::size_t filled = 0;
  for (;;) {
    int read_error = 0;
    bool at_end = false;
    content.resize_and_overwrite(wanted, [&](char* data, std::size_t capacity) {
      while (filled < capacity) {
        ssize_t got = ::read(fd.get(), data + filled, capacity - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          read_error = got < 0 ? errno : 0;
          at_end = true;
          break;
        }
        filled += static_cast<std::size_t>(got);
      }
      return filled;
    });
    if (read_error != 0) return std::unexpected(os_failure("read", read_error));
    if (filled > max_read_size) return std::unexpected(too_large);
    if (at_end) return content;
    wanted = std::min<std::size_t>(wanted * 2, max_read_size + 1);
  }
}

std::expected<void, ScopedError> scoped_write_file(const ScopedPath& path, std::span<const std::uint8_t> bytes,
                                                   const WriteMode& mode) {
  if (!mode.append) {
    if (path.below.empty()) return std::unexpected(ScopedError{ScopedError::Kind::not_regular_file, 0, "open"});
    auto parent = open_parent_in_scope(path);
    if (!parent) return std::unexpected(os_failure("open", parent.error()));
    return replace_file_at(parent->get(), path.below.back(), bytes, mode);
  }
  int flags = O_WRONLY | O_APPEND;
  if (mode.create || mode.create_new) flags |= O_CREAT;
  if (mode.create_new) flags |= O_EXCL;
  auto opened = open_regular(path, flags, static_cast<mode_t>(mode.permissions));
  if (!opened) return std::unexpected(opened.error());
  auto& fd = opened->first;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(os_failure("write", errno));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  if (int error = fd.close(); error != 0) return std::unexpected(os_failure("write", error));
  return {};
}

}  // namespace framework::services
