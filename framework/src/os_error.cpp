// Error texts as every report shows them: the platform's message and the code.
#include "framework/os_error.hpp"

#include <string_view>

namespace framework {

std::string os_error_text(int code) {
  std::string message = os_error_message(code);
  while (!message.empty() && std::string_view(" \t\r\n\v\f").contains(message.back())) message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace framework
