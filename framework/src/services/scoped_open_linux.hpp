// The Linux open-beneath primitive behind scoped_open.hpp, declared apart for its tests.
#pragma once

#include <sys/types.h>

#include <expected>
#include <span>
#include <string>

namespace framework::services {

// An owned file descriptor, closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();
  int get() const { return fd_; }
  // Closes now and reports the outcome, which matters after writing.
  int close();

 private:
  int fd_ = -1;
};

enum class BeneathResolution {
  kernel,          // openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS; the walk where it is missing
  component_walk,  // one openat per name, each with O_NOFOLLOW
};

// Opens the names below the directory `root` (none: the root itself) with open(2) flags and mode.
// Fails with ELOOP where a name is a symbolic link, EINVAL for a name that is not a plain one, or the
// error of the open.
std::expected<FileDescriptor, int> open_beneath(int root, std::span<const std::string> names, int flags,
                                                mode_t mode, BeneathResolution resolution);

}  // namespace framework::services
