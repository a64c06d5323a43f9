// The Linux open-beneath primitive behind scoped_open.hpp, declared apart for its tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "services/scoped_open.hpp"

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

// The system calls that replacing a file makes, as a seam for tests that make each step fail. Each returns
// what its system call returns and leaves errno set when it fails; the defaults are the system's.
struct ReplaceCalls {
  // Creates `name` in `dir` exclusively, for writing, following no link: a descriptor or -1.
  std::function<int(int dir, const char* name, mode_t mode)> create;
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> sync;
  // Renames `from` to `to` within `dir`; with `replace` false an existing `to` is an error (EEXIST).
  std::function<int(int dir, const char* from, const char* to, bool replace)> rename;
  std::function<int(int dir, const char* name)> remove;

  ReplaceCalls();
};

// The file `name` of the directory `dir` replaced by a new one that holds the bytes (see scoped_write_file);
// `append` is not looked at.
std::expected<void, ScopedError> replace_file_at(int dir, const std::string& name, std::span<const std::uint8_t> bytes,
                                                 const WriteMode& mode, const ReplaceCalls& calls = {});

}  // namespace framework::services
