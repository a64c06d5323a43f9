// What the page services take from the platform's paths: separators, the text of a path, resolving
// against the working directory, and the base directories. One implementation file per platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace framework::services {

// The separator that the platform writes, and the one between the paths of a list (the page's
// `sep` and `delimiter`).
extern const char path_separator;
extern const char path_list_delimiter;

bool is_path_separator(char c);

// A page's path text (UTF-8) as a path of the platform, and back. Nothing for text that can name no path
// here (on Windows, text that is not UTF-8).
std::optional<std::filesystem::path> path_from_text(std::string_view text);
std::string text_of_path(const std::filesystem::path& path);

// The length of the root of an absolute path as it is written ("/"; on Windows "C:\" or "\\server\share\",
// either separator), or nothing for text that is not an absolute path here. On Windows that includes the
// device and verbatim forms ("\\.\", "\\?\"), which the system would not read as the names they show.
std::optional<std::size_t> absolute_root_length(std::string_view text);
// The root in one form for comparing: on Windows with its drive letter in upper case and "\" throughout.
std::string normal_root(std::string_view root);

// The form in which two names of one directory compare equal when they name the same entry: the name
// itself on Linux, its upper case on Windows, whose file systems ignore case.
std::string comparable_name(std::string_view name);

// The path made absolute against the working directory and freed of ".", ".." and repeated separators
// by its text alone; no link is looked at.
std::optional<std::string> resolve_path_text(std::string_view text);

// A platform directory by the path service's numbering, for the numbers that are not the application's
// own directories (13 to 17, which the shared code derives from 2 to 4). Nothing where the platform has
// no such directory.
std::optional<std::filesystem::path> platform_base_directory(int directory);

}  // namespace framework::services
