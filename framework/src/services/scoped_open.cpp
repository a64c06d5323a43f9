// What both platforms' scoped file operations share: the name of the new file that a write replaces its
// target with.
#include <cstdint>
#include <random>

#include "services/scoped_open.hpp"

namespace framework::services {

std::string temporary_name_beside(std::string_view name) {
  // Enough of the target's name to tell a left-over file's origin, cut where no UTF-8 sequence is split.
  std::size_t kept = std::min<std::size_t>(name.size(), 64);
  while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::uint64_t bits = random();
  std::string suffix;
  for (int i = 0; i < 16; ++i, bits >>= 4) suffix += digits[bits & 0xF];
  return "." + std::string(name.substr(0, kept)) + "." + suffix + ".tmp";
}

}  // namespace framework::services
