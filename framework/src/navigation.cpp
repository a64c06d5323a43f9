// Where the web view may navigate, and the keys that move it through its history or home to the list page.
#include "framework/navigation.hpp"

#include "framework/origins.hpp"
#include "framework/url.hpp"

namespace framework {

bool web_view_can_show(std::string_view address) {
  auto url = Url::parse(address);
  if (!url || !url->host || url->host->empty()) return false;
  if (url->scheme == "http" || url->scheme == "https") return true;
  return is_app_address(address);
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
