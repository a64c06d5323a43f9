// The navigation guard in a real web engine: which navigations and new windows of a page go ahead.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "gtk/navigation_guard.hpp"
#include "support/web_view.hpp"

namespace {

constexpr const char* page = R"HTML(<!doctype html><html><body><a id="link">link</a></body></html>)HTML";
constexpr const char* sentinel = "http://sentinel.test/";

// The ways a page asks to go somewhere: a link, a link to a new window, a script, a frame.
constexpr const char* harness = R"JS(
function go(how, address) {
  const link = document.getElementById("link");
  if (how === "link" || how === "blank") {
    link.target = how === "blank" ? "_blank" : "";
    link.setAttribute("href", address);
    link.click();
  } else if (how === "script") {
    location.href = address;
  } else if (how === "frame") {
    const frame = document.createElement("iframe");
    frame.src = address;
    document.body.appendChild(frame);
  }
}
)JS";

struct Seen {
  WebKitPolicyDecisionType type;
  std::string address;
};

struct Harness : test_support::WebView {
  std::vector<Seen> seen;  // what the guard let through, after the page had loaded
};

// Runs after the guard, so it sees only what the guard let through; it stops that too, so that the page
// stays and nothing goes out to the network.
gboolean record(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* h = static_cast<Harness*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !h->loaded) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  h->seen.push_back({type, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))});
  webkit_policy_decision_ignore(decision);
  g_main_loop_quit(h->loop);
  return TRUE;
}

class NavigationGuard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    h_ = new Harness;
    h_->page = page;
    h_->create();
    framework::guard_navigation(GTK_WINDOW(h_->window), h_->view, "app://localhost/");
    g_signal_connect(h_->view, "decide-policy", G_CALLBACK(record), h_);
    ASSERT_TRUE(h_->load("app://localhost/")) << "the page did not load";
    h_->evaluate(harness);
  }

  // What the guard let through of one request, as the addresses that reached the engine. A link to the
  // sentinel follows each request a little later (a script's navigation waits for a timer): once the
  // sentinel arrives, everything before it has been decided.
  static std::vector<Seen> let_through(const std::string& how, const std::string& address) {
    h_->seen.clear();
    h_->evaluate("go('" + how + "', " + quoted(address) + "); setTimeout(() => go('link', '" + sentinel + "'), 50);");
    EXPECT_TRUE(h_->run_until([] { return !h_->seen.empty() && h_->seen.back().address == sentinel; }));
    std::vector<Seen> before(h_->seen.begin(), h_->seen.end() - (h_->seen.empty() ? 0 : 1));
    return before;
  }

  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
  }

  static inline Harness* h_ = nullptr;
};

TEST_F(NavigationGuard, LetsThroughTheApplicationOriginAndTheWebOnly) {
  struct Case {
    const char* how;
    const char* address;
    const char* arrives;  // the address as the engine asks for it, or nullptr when it is ignored
    WebKitPolicyDecisionType type = WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
  };
  const auto new_window = WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const Case cases[] = {
      // What the slots hold: the time-out text, host:port entries, a relative text, web addresses.
      {"link", "Timeout: No response received", nullptr},
      {"link", "myhost:8080", nullptr},
      {"link", "localhost:8080", nullptr},
      {"link", "Looking for servers...", "app://localhost/Looking%20for%20servers..."},
      {"link", "http://192.0.2.2:8080", "http://192.0.2.2:8080/"},
      {"link", "https://ravolen.test:8443/", "https://ravolen.test:8443/"},
      {"link", "#", "app://localhost/#"},
      // The framework's own schemes and what a page must not open in the window.
      {"link", "ipc://localhost/send_and_receive_udp", nullptr},
      {"link", "asset://localhost/x", nullptr},
      {"link", "file:///etc/passwd", nullptr},
      {"link", "data:text/html,hi", nullptr},
      {"link", "about:blank", nullptr},
      {"link", "mailto:someone@example.test", nullptr},
      {"link", "app://other/", nullptr},
      {"script", "myhost:8080", nullptr},
      {"script", "about:blank", nullptr},
      {"script", "app://localhost/other.html", "app://localhost/other.html"},
      // New windows follow the same rule.
      {"blank", "myhost:8080", nullptr},
      {"blank", "http://192.0.2.2:8080/", "http://192.0.2.2:8080/", new_window},
      // Frames cannot be told from the window in WebKit's decision, so they follow it as well.
      {"frame", "myhost:8080", nullptr},
      {"frame", "data:text/html,hi", nullptr},
      {"frame", "https://ravolen.test/", "https://ravolen.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.address);
    std::vector<Seen> seen = let_through(c.how, c.address);
    if (c.arrives == nullptr) {
      EXPECT_TRUE(seen.empty()) << "let through: " << seen.front().address;
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].address, c.arrives);
      EXPECT_EQ(seen[0].type, c.type);
    }
  }
  EXPECT_STREQ(webkit_web_view_get_uri(h_->view), "app://localhost/");
}

}  // namespace
