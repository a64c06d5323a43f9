// File operations beneath a scope's root directory that no component of the way below the root can
// redirect: every name is looked up from a handle of the directory before it, so swapping a directory
// for a link between the scope check and the use cannot lead the operation outside. One implementation
// file per platform.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/platform_paths.hpp"

namespace framework::services {

// Where an operation acts: a root directory, opened by its path (which is trusted), and the names below
// it, all as UTF-8 text. Each name must be a plain one: not empty, not "." or "..", without a separator
// or a NUL (and on Windows without anything else that the system would read as another name).
struct ScopedPath {
  std::string root;
  std::vector<std::string> below;

  // The whole path as text, for messages.
  std::string full() const {
    std::string path = root;
    for (const auto& name : below) {
      if (!path.empty() && !is_path_separator(path.back())) path += path_separator;
      path += name;
    }
    return path;
  }
};

struct ScopedError {
  enum class Kind {
    os_error,          // the platform's error number says what went wrong
    symbolic_link,     // a name below the root is a symbolic link, or the way would leave the root
    unsafe_name,       // a name that the system would read as another name, a device or a stream
    not_regular_file,  // a FIFO, device, socket or directory where a file's content was asked for
    too_large,         // more than max_read_size bytes
  };
  Kind kind;
  int os_error = 0;
  std::string_view action;  // "check", "create directory", "open", "read", "write"
};

struct WriteMode {
  bool append = false;      // else the file is emptied first
  bool create = true;       // create it when missing
  bool create_new = false;  // fail when it exists
  unsigned permissions = 0666;
};

// The largest file that scoped_read_file returns. Its content goes to the page as one message, which the
// web engine copies several times over; beyond this a read would risk the process's memory.
inline constexpr std::uint64_t max_read_size = std::uint64_t{256} << 20;

// Whether something exists at the path (a link below the root is an error, not an answer).
std::expected<bool, ScopedError> scoped_exists(const ScopedPath& path);
// Creates one directory; its parent must exist.
std::expected<void, ScopedError> scoped_make_directory(const ScopedPath& path, unsigned permissions);
// The whole content of a regular file. Nothing else is opened for reading, so nothing can block.
std::expected<std::string, ScopedError> scoped_read_file(const ScopedPath& path);
// Writes the bytes to a regular file, which it may create.
std::expected<void, ScopedError> scoped_write_file(const ScopedPath& path, std::span<const std::uint8_t> bytes,
                                                   const WriteMode& mode);

}  // namespace framework::services
