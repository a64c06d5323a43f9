// Writes bytes to the process's standard error exactly as given; one implementation per platform.
#pragma once

#include <string_view>

namespace framework {

// All of the bytes, or as many as the stream takes before it fails; never allocates.
void write_standard_error(std::string_view bytes) noexcept;

}  // namespace framework
