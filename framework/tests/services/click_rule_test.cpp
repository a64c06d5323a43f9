// The opener's click rule in a real web engine: which link clicks end in an open_url call.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "framework/services.hpp"
#include "support/web_view.hpp"

namespace {

using nlohmann::json;

// Records the page's calls instead of sending them anywhere.
constexpr const char* stand_in_bridge = R"JS(
window.__calls = [];
window.__nativeBridge = {invoke(name, args) { window.__calls.push([name, args]); return Promise.resolve(null); }};
)JS";

// One element per kind of target the rule tells apart: an outside web link, a _blank link, mailto
// and tel links, a relative link, a _blank link on the application origin, and javascript:, file:
// and ftp: links. There is also a link with no href, a link whose child span is clicked, and a
// link whose own listener prevents the click. A plain paragraph and a host div complete the page;
// the harness gives the div a shadow root.
constexpr const char* page = R"HTML(<!doctype html><html><body>
<a id="remote" href="http://server.test/x">remote</a>
<a id="blank" href="https://server.test/" target="_blank">blank</a>
<a id="mail" href="mailto:someone@example.test">mail</a>
<a id="tel" href="tel:+15550100">tel</a>
<a id="local" href="/other.html">local</a>
<a id="absolute-local" href="app://localhost/other.html" target="_blank">absolute local</a>
<a id="js" href="javascript:void(0)">js</a>
<a id="file" href="file:///etc/passwd">file</a>
<a id="ftp" href="ftp://files.test/">ftp</a>
<a id="nohref">no address</a>
<a id="nested" href="https://nested.test/"><span id="inner">inner</span></a>
<a id="prevented" href="https://prevented.test/">prevented</a>
<p id="plain">plain text</p>
<div id="host"></div>
</body></html>)HTML";

// Clicks with synthetic events; the last listener on the window notes whether the rule took the click
// and then stops every default action, so that nothing navigates.
constexpr const char* harness = R"JS(
const shadow = document.getElementById("host").attachShadow({mode: "open"});
shadow.innerHTML = '<a href="https://shadow.test/"><b id="shadowed">in shadow</b></a>';
document.getElementById("prevented").addEventListener("click", (e) => e.preventDefault());
let taken = false;
window.addEventListener("click", (e) => { taken = e.defaultPrevented; e.preventDefault(); });
function click(id, init) {
  const target = document.getElementById(id) || shadow.getElementById(id);
  window.__calls.length = 0;
  target.dispatchEvent(new MouseEvent("click", Object.assign({bubbles: true, cancelable: true, composed: true}, init)));
  return {calls: window.__calls.slice(), prevented: taken};
}
)JS";

// The script is injected into the top frame only, at document start, so it runs before the page's
// own markup on every load. The local reference is released once the manager has taken the script.
void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

class ClickRule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    h_ = new test_support::WebView;
    h_->page = page;
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    add_script(scripts, stand_in_bridge);
    for (const auto& service : framework::builtin_services())
      if (!service->page_script().empty()) add_script(scripts, service->page_script());
    add_script(scripts, framework::opener_service()->page_script());
    h_->create(scripts);
    ASSERT_TRUE(h_->load("app://localhost/index.html")) << "the page did not load";
    h_->evaluate(harness);
  }

  static inline test_support::WebView* h_ = nullptr;
};

// A row that opens must produce exactly one open_url call with that address and a prevented
// default; any other row must produce no call and no prevented default. ctrl alone or shift alone
// opens. ctrl with meta, shift with alt, and ctrl with button 1 do not. A _blank link opens with
// no modifier unless it points at the application origin. Clicks on a nested span, or inside the
// shadow root, reach their enclosing link.
TEST_F(ClickRule, OpensModifiedClicksOnOutsideWebMailAndPhoneLinks) {
  struct Case {
    const char* id;
    json init;
    std::optional<std::string> opened;  // the address handed to open_url
  };
  const json ctrl = {{"ctrlKey", true}};
  const Case cases[] = {
      {"remote", ctrl, "http://server.test/x"},
      {"remote", {{"shiftKey", true}}, "http://server.test/x"},
      {"remote", json::object(), std::nullopt},
      {"remote", {{"ctrlKey", true}, {"metaKey", true}}, std::nullopt},
      {"remote", {{"shiftKey", true}, {"altKey", true}}, std::nullopt},
      {"remote", {{"ctrlKey", true}, {"button", 1}}, std::nullopt},
      {"blank", json::object(), "https://server.test/"},
      {"mail", ctrl, "mailto:someone@example.test"},
      {"tel", ctrl, "tel:+15550100"},
      {"local", ctrl, std::nullopt},
      {"absolute-local", json::object(), std::nullopt},
      {"js", ctrl, std::nullopt},
      {"file", ctrl, std::nullopt},
      {"ftp", ctrl, std::nullopt},
      {"nohref", ctrl, std::nullopt},
      {"inner", ctrl, "https://nested.test/"},
      {"shadowed", ctrl, "https://shadow.test/"},
      {"plain", ctrl, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.init.dump());
    // The id passes through json so it reaches the script as a quoted string. The init object is
    // dumped as an object literal that click() merges over bubbles, cancelable and composed.
    json outcome = json::parse(h_->evaluate("JSON.stringify(click(" + json(c.id).dump() + ", " + c.init.dump() + "))"));
    if (c.opened) {
      // The expected call list holds one entry: the command name and an argument object with the
      // single key url.
      EXPECT_EQ(outcome["calls"], json::array({json::array({"plugin:opener|open_url", {{"url", *c.opened}}})}));
      EXPECT_TRUE(outcome["prevented"].get<bool>());
    } else {
      EXPECT_EQ(outcome["calls"], json::array());
      EXPECT_FALSE(outcome["prevented"].get<bool>());
    }
  }
}

// The link's own listener has already called preventDefault, so the window listener reports
// prevented whatever the rule does. Only the absence of an open_url call, even with ctrl held,
// shows the rule left the click alone.
TEST_F(ClickRule, LeavesAClickThatWasAlreadyPrevented) {
  json outcome = json::parse(h_->evaluate(R"(JSON.stringify(click("prevented", {ctrlKey: true})))"));
  EXPECT_EQ(outcome["calls"], json::array());
}

// A service page script sets a path object on the bridge. On this platform it must hold "/" as the
// separator and ":" as the list delimiter.
TEST_F(ClickRule, PathScriptTellsTheSeparators) {
  EXPECT_EQ(json::parse(h_->evaluate("JSON.stringify(window.__nativeBridge.path)")),
            (json{{"sep", "/"}, {"delimiter", ":"}}));
}

}  // namespace
