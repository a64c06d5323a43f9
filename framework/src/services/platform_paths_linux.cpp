// Paths on Linux: "/" and ":", the XDG base directories and the user directories that GLib reads.
#include <glib.h>

#include <cstdlib>
#include <memory>

#include "services/platform_paths.hpp"

namespace framework::services {
namespace {

namespace fs = std::filesystem;

// Only absolute values count: a relative XDG variable is invalid and must be ignored.
std::optional<fs::path> absolute_env(const char* name) {
  // getenv gives null for an unset variable; an empty value, or one not starting with "/", is
  // treated the same, so the caller falls back to HOME.
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// The variable wins when it is absolute; otherwise the directory below an absolute HOME. For
// example, with XDG_CACHE_HOME unset and HOME=/home/u, this gives /home/u/.cache. With neither
// variable usable, it gives nothing.
std::optional<fs::path> xdg_dir(const char* variable, const char* below_home) {
  if (auto dir = absolute_env(variable)) return dir;
  if (auto home = absolute_env("HOME")) return *home / below_home;
  return std::nullopt;
}

// GLib gives null when the user directory is not configured; its text is copied into the path and
// is not freed here.
std::optional<fs::path> user_special_dir(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (dir == nullptr) return std::nullopt;
  return fs::path(dir);
}

// /proc/self/exe links to the running program, so its target's parent is the program's directory;
// any error in reading the link gives nothing.
std::optional<fs::path> executable_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

const char path_separator = '/';
const char path_list_delimiter = ':';

bool is_path_separator(char c) { return c == '/'; }

// Only a leading "/" makes a path absolute here, and the root is always that one character; in
// "//x" the second slash is left to the names after the root.
std::optional<std::size_t> absolute_root_length(std::string_view text) {
  if (!text.starts_with('/')) return std::nullopt;
  return 1;
}

// Linux has a single root, so the text is not looked at.
std::string normal_root(std::string_view) { return "/"; }

std::string comparable_name(std::string_view name) { return std::string(name); }

// Any byte text is a path here, so this never gives nothing.
std::optional<fs::path> path_from_text(std::string_view text) { return fs::path(text); }

std::string text_of_path(const fs::path& path) { return path.string(); }

// The copy supplies the terminated string GLib needs. A null base makes GLib resolve against the
// working directory, and the unique_ptr frees its result with g_free.
std::optional<std::string> resolve_path_text(std::string_view text) {
  std::string terminated(text);
  std::unique_ptr<gchar, decltype(&g_free)> resolved(g_canonicalize_filename(terminated.c_str(), nullptr), &g_free);
  return std::string(resolved.get());
}

// Numbers 13 to 17 fall to the default, since the shared code derives them. 4 and 5 both give the
// data home, and 20 adds "fonts" only when a data home is found.
std::optional<fs::path> platform_base_directory(int directory) {
  switch (directory) {
    case 1: return user_special_dir(G_USER_DIRECTORY_MUSIC);
    case 2: return xdg_dir("XDG_CACHE_HOME", ".cache");
    case 3: return xdg_dir("XDG_CONFIG_HOME", ".config");
    case 4: return xdg_dir("XDG_DATA_HOME", ".local/share");
    case 5: return xdg_dir("XDG_DATA_HOME", ".local/share");
    case 6: return user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    case 7: return user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    case 8: return user_special_dir(G_USER_DIRECTORY_PICTURES);
    case 9: return user_special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
    case 10: return user_special_dir(G_USER_DIRECTORY_VIDEOS);
    case 11: return executable_dir();
    case 12: return fs::path(g_get_tmp_dir());
    case 18: return user_special_dir(G_USER_DIRECTORY_DESKTOP);
    case 19: return xdg_dir("XDG_BIN_HOME", ".local/bin");
    case 20: return xdg_dir("XDG_DATA_HOME", ".local/share").transform([](fs::path p) { return p / "fonts"; });
    case 21: return absolute_env("HOME");
    case 22: return absolute_env("XDG_RUNTIME_DIR");
    case 23: return user_special_dir(G_USER_DIRECTORY_TEMPLATES);
    default: return std::nullopt;
  }
}

}  // namespace framework::services
