// What every toolkit shares: the address of a window's configured page.
#include "framework/toolkit.hpp"

#include "framework/origins.hpp"

namespace framework {

std::string window_page_uri(const std::string& page) {
  std::string origin(app_origin);
  if (page == "index.html") return origin + "/";
  return origin + "/" + page;
}

}  // namespace framework
