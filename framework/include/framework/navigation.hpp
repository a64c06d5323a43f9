// Where the web view may navigate, and the keys that move it through its history or home to the list page.
#pragma once

#include <string_view>

namespace framework {

// True for the addresses a web view can show: the application origin, http and https. Anything else
// (another scheme, the bridge, file:, data:, about:) would leave the window on an error or an empty page.
bool web_view_can_show(std::string_view address);

enum class NavigationKey { none, back, forward, reload, home };

// Modifier keys as far as the navigation keys look at them.
struct KeyModifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
};

// The desktop's usual keys: Alt+Left, Alt+Right, F5, Ctrl+R and Alt+Home. `key` is the key's name in lower
// case ("left", "right", "f5", "r", "home"); any other modifier held makes the key an ordinary one.
NavigationKey navigation_key(std::string_view key, KeyModifiers held);

}  // namespace framework
