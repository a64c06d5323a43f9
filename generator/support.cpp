// Helpers shared by the build-time generators.
#include "support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace generator {

// Reads the whole file in binary mode, so line endings come back unchanged; a file that cannot be
// opened ends the process through fail.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("generator", "cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_if_changed(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  // An error while checking existence counts as "absent", so the file is written again. Equal
  // content returns before anything is touched, which keeps the file's timestamp.
  if (std::filesystem::exists(path, ec)) {
    if (read_file(path) == content) return;
  }
  // Errors here are ignored; a directory that still does not exist shows up as the write failure
  // below.
  std::filesystem::create_directories(path.parent_path(), ec);
  auto temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) fail("generator", "cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, path);
}

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        // Control bytes and every byte from 0x7f up become three-digit octal escapes. For example,
        // 0xC3 becomes \303 and a carriage return becomes \015. A fixed length stops a following
        // digit from being read as part of the escape.
        if (c < 0x20 || c >= 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\%03o", c);  // octal escapes end after three digits
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string cpp_byte_list(std::span<const std::uint8_t> bytes) {
  std::string out = "{";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Every 20 values a new indented line starts, and each value carries a trailing comma. For
    // example, 45 bytes give lines of 20, 20 and 5.
    if (i % 20 == 0) out += "\n   ";
    out += ' ';
    out += std::to_string(bytes[i]);
    out += ',';
  }
  out += "\n}";
  return out;
}

void fail(std::string_view generator_name, std::string_view message) {
  std::cerr << generator_name << ": " << message << '\n';
  // Exits with status 1 right after the message, so no caller sees a return.
  std::exit(1);
}

}  // namespace generator
