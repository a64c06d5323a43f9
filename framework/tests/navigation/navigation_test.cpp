// Which addresses the web view may show, and which keys move it through its history.
#include <gtest/gtest.h>

#include "framework/navigation.hpp"

namespace {

using framework::KeyModifiers;
using framework::NavigationKey;

TEST(WebViewCanShow, OnlyTheApplicationOriginAndTheWeb) {
  struct Case {
    const char* address;
    bool shown;
  };
  // The texts that hold no web address, such as "myhost:8080" and "localhost:8080", must be
  // refused rather than read as a host with a port; the percent-encoded form of the time-out text
  // is refused as well.
  const Case cases[] = {
      {"app://localhost/", true},
      {"app://localhost", true},
      {"app://localhost/Looking%20for%20servers...", true},
      {"app://localhost/index.html?x=1#top", true},
      {"APP://LOCALHOST/", true},
      {"http://192.0.2.2:8080/", true},
      {"https://ravolen.test:8443/path", true},
      {"HTTP://server.test/", true},
      // What the slots show when they hold no web address.
      {"timeout: No%20response%20received", false},
      {"Timeout: No response received", false},
      {"myhost:8080", false},
      {"localhost:8080", false},
      {"Message too long (os error 90)", false},
      // Another host or a port of the application scheme is not the application's page.
      {"app://other/", false},
      {"app://localhost:1/", false},
      {"app://user@localhost/", false},
      {"ipc://localhost/send_and_receive_udp", false},
      {"asset://localhost/x", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"blob:app://localhost/5d0c", false},
      {"mailto:someone@example.test", false},
      {"ftp://files.test/", false},
      {"http:", false},
      {"http:///path", false},
      {"", false},
      {"not a url", false},
  };
  // The trace names the address, so a failing row can be found among the thirty cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(framework::web_view_can_show(c.address), c.shown);
  }
}

// An action needs its key and exactly its modifier set. Back, forward and home need alt alone.
// Reload is f5 with nothing held, or r with control alone. An extra modifier of any kind (shift,
// super, or control beside alt) gives none, and so does an unlisted key such as "up" or "x".
TEST(NavigationKey, TheDesktopsHistoryAndHomeKeysWithExactlyTheirModifiers) {
  // Designated initializers leave every unnamed field false, so `alt` holds alt and nothing else,
  // and `none` holds no modifier at all.
  const KeyModifiers none{}, alt{.alt = true}, control{.control = true};
  struct Case {
    const char* key;
    KeyModifiers held;
    NavigationKey action;
  };
  const Case cases[] = {
      {"left", alt, NavigationKey::back},
      {"right", alt, NavigationKey::forward},
      {"f5", none, NavigationKey::reload},
      {"r", control, NavigationKey::reload},
      {"home", alt, NavigationKey::home},
      {"home", none, NavigationKey::none},
      {"home", control, NavigationKey::none},
      {"home", {.alt = true, .shift = true}, NavigationKey::none},
      {"home", {.control = true, .alt = true}, NavigationKey::none},
      {"left", none, NavigationKey::none},
      {"right", control, NavigationKey::none},
      {"left", {.control = true, .alt = true}, NavigationKey::none},
      {"left", {.alt = true, .shift = true}, NavigationKey::none},
      {"left", {.alt = true, .super = true}, NavigationKey::none},
      {"f5", alt, NavigationKey::none},
      {"f5", control, NavigationKey::none},
      {"r", none, NavigationKey::none},
      {"r", {.control = true, .alt = true}, NavigationKey::none},
      {"r", {.control = true, .shift = true}, NavigationKey::none},
      {"up", alt, NavigationKey::none},
      {"x", control, NavigationKey::none},
  };
  for (const auto& c : cases) {
    // std::to_string takes each bool as an int, so the trace shows every modifier as 0 or 1, e.g.
    // "left control=0 alt=1 shift=1 super=0".
    SCOPED_TRACE(std::string(c.key) + " control=" + std::to_string(c.held.control) +
                 " alt=" + std::to_string(c.held.alt) + " shift=" + std::to_string(c.held.shift) +
                 " super=" + std::to_string(c.held.super));
    EXPECT_EQ(framework::navigation_key(c.key, c.held), c.action);
  }
}

}  // namespace
