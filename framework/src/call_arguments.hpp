// A service call's arguments as the command reads them, parsed from the body the page sent.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "framework/ipc.hpp"
#include "framework/result.hpp"

namespace framework {

// Arrays and objects nested deeper than this are refused before they are built.
inline constexpr std::size_t argument_nesting_limit = 128;

// JSON (nested at most `argument_nesting_limit` deep) or, for an "application/octet-stream" body, the raw
// bytes with the request headers (names in lower case). The error is a text for the page.
Result<Payload> parse_arguments(std::string_view body, const std::map<std::string, std::string>& headers);

}  // namespace framework
