// Helpers shared by the build-time generators.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace generator {

std::string read_file(const std::filesystem::path& path);

// Writes `content` to a temporary file beside `path` and moves it over `path` only when it differs,
// so that unchanged output does not trigger rebuilds.
void write_if_changed(const std::filesystem::path& path, std::string_view content);

// A C++ string literal (with escapes) holding exactly `text`.
std::string cpp_string_literal(std::string_view text);

// A C++ brace list of byte values, wrapped at a fixed width.
std::string cpp_byte_list(std::span<const std::uint8_t> bytes);

// Exits with a message naming the generator when a build input is wrong.
[[noreturn]] void fail(std::string_view generator_name, std::string_view message);

}  // namespace generator
