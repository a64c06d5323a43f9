// The failed result.
#include "framework/result.hpp"

namespace framework {

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace framework
