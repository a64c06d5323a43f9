// Where the web view may navigate, and the keys that move it through its history or home to the list page.
#include "framework/navigation.hpp"

#include <algorithm>
#include <cctype>

#include "framework/origins.hpp"
#include "framework/url.hpp"

namespace framework {
namespace {

// Host names are compared without regard to case; the parser keeps them as written.
bool same_host(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool web_view_can_show(std::string_view address) {
  auto url = Url::parse(address);
  if (!url || !url->host || url->host->empty()) return false;
  if (url->scheme == "http" || url->scheme == "https") return true;
  auto app = Url::parse(app_origin);
  return app && url->scheme == app->scheme && same_host(*url->host, *app->host) && !url->port && !url->userinfo;
}

NavigationKey navigation_key(std::string_view key, KeyModifiers held) {
  if (held.super || held.shift) return NavigationKey::none;
  if (held.alt && !held.control) {
    if (key == "left") return NavigationKey::back;
    if (key == "right") return NavigationKey::forward;
    if (key == "home") return NavigationKey::home;
    return NavigationKey::none;
  }
  if (held.alt) return NavigationKey::none;
  if (key == "f5" && !held.control) return NavigationKey::reload;
  if (key == "r" && held.control) return NavigationKey::reload;
  return NavigationKey::none;
}

}  // namespace framework
