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

#include "framework/services.hpp"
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
    other_links,       // a regular file that has more hard links than its one name below the root
  };
  Kind kind;
  int os_error = 0;
  std::string_view action;  // "check", "create directory", "open", "read", "write", "replace"
};

struct WriteMode {
  bool append = false;      // else a new file with the bytes replaces it
  bool create = true;       // create it when missing
  bool create_new = false;  // fail when it exists
  unsigned permissions = 0666;  // of a file that did not exist; a replaced file's are kept
};

// The largest file that scoped_read_file returns: framework::max_read_size.

// Whether something exists at the path (a link below the root is an error, not an answer).
std::expected<bool, ScopedError> scoped_exists(const ScopedPath& path);
// Creates one directory; its parent must exist.
std::expected<void, ScopedError> scoped_make_directory(const ScopedPath& path, unsigned permissions);
// The whole content of a regular file. Nothing else is opened for reading, so nothing can block.
std::expected<std::string, ScopedError> scoped_read_file(const ScopedPath& path);
// Writes the bytes to a regular file, which it may create. Without `append` the bytes go to a new file
// beside it, which replaces it by a rename once they are on disk: a failure at any step leaves the old
// file as it was and removes the new one. Appending writes in place. A file with other hard links is
// neither read nor written.
std::expected<void, ScopedError> scoped_write_file(const ScopedPath& path, std::span<const std::uint8_t> bytes,
                                                   const WriteMode& mode);

// The name of the new file that replaces `name`: hidden, with a random part, ending in ".tmp", so that it
// is never taken for the file itself, not even when a killed process left it behind.
std::string temporary_name_beside(std::string_view name);

}  // namespace framework::services
