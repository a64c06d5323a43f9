// What every page service shares: the error of a command it does not have.
#include "framework/service.hpp"

namespace framework {

std::unexpected<Error> command_not_found(std::string_view command) {
  return fail("Command " + std::string(command) + " not found");
}

}  // namespace framework
