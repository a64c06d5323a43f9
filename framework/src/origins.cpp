// The origins under which the framework serves the page, the bridge and the asset protocol.
#include "framework/origins.hpp"

#include "framework/url.hpp"

namespace framework {
namespace {

constexpr std::string_view app_host = app_origin.substr(app_scheme.size() + std::string_view("://").size());

}  // namespace

bool is_app_address(std::string_view address) {
  auto url = Url::parse(address);
  // Url::parse writes the scheme in lower case; the host is kept as written.
  return url && url->scheme == app_scheme && url->host && equal_ignoring_ascii_case(*url->host, app_host) &&
         !url->port && !url->userinfo;
}

}  // namespace framework
