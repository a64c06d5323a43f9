// The file name a download is offered under, made safe from what a server suggests.
#pragma once

#include <string>
#include <string_view>

namespace framework {

// The name the save dialog starts with for a server's `suggested` name: only its last path part (after
// '/' or '\'), without control or text-direction characters, without leading dots or spaces and without
// trailing spaces, ill-formed UTF-8 replaced, at most 255 bytes; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

}  // namespace framework
