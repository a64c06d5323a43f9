// Keeps a web view on pages it can show, and gives it the desktop's history keys and a key home.
#include "gtk/navigation_guard.hpp"

#include <string>
#include <utility>

#include "gtk/page_traps.hpp"
#include "framework/navigation.hpp"

namespace framework {
namespace {

// Why every frame: WebKit does not say which frame a navigation is for, so frames follow the same rule.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (address != nullptr && web_view_can_show(address)) return FALSE;  // WebKit's own handling goes on
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

KeyModifiers modifiers_of(const GdkEventKey* event) {
  return KeyModifiers{.control = (event->state & GDK_CONTROL_MASK) != 0,
                      .alt = (event->state & GDK_MOD1_MASK) != 0,
                      .shift = (event->state & GDK_SHIFT_MASK) != 0,
                      .super = (event->state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK)) != 0};
}

// Why on the window: it sees the key before the page does, so no page can keep the user from going back.
// The view is the one the window holds now (a spare view may have taken the place of the first).
gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child)) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(child);
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
  if (name == nullptr) return FALSE;
  gchar* lower = g_ascii_strdown(name, -1);
  NavigationKey key = navigation_key(lower, modifiers_of(event));
  g_free(lower);
  switch (key) {
    case NavigationKey::back:
      when_page_answers(view, [](WebKitWebView* v) {
        if (webkit_web_view_can_go_back(v)) webkit_web_view_go_back(v);
      });
      return TRUE;
    case NavigationKey::forward:
      when_page_answers(view, [](WebKitWebView* v) {
        if (webkit_web_view_can_go_forward(v)) webkit_web_view_go_forward(v);
      });
      return TRUE;
    case NavigationKey::reload:
      when_page_answers(view, [](WebKitWebView* v) { webkit_web_view_reload(v); });
      return TRUE;
    case NavigationKey::home:
      when_page_answers(view, [](WebKitWebView* v) { webkit_web_view_load_uri(v, home_page(v).c_str()); });
      return TRUE;
    case NavigationKey::none:
      return FALSE;
  }
  return FALSE;
}

}  // namespace

void guard_web_view(WebKitWebView* view, std::string home, SpareViewMaker make_spare) {
  guard_page_traps(view, std::move(home), std::move(make_spare));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

void guard_navigation(GtkWindow* window, WebKitWebView* view, std::string home, SpareViewMaker make_spare) {
  guard_web_view(view, std::move(home), std::move(make_spare));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace framework
