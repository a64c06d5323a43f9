// The origins under which the framework serves the page, the bridge and the asset protocol.
#pragma once

#include <string_view>

namespace framework {

// Custom URI schemes of the web view; each serves one host.
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_origin = "ipc://localhost";
inline constexpr std::string_view asset_scheme = "asset";
inline constexpr std::string_view asset_origin = "asset://localhost";

// True for an address of the application origin: its scheme and host in any case, with no user and no port.
bool is_app_address(std::string_view address);

}  // namespace framework
