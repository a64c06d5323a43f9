// The script that gives every page its way to the native side.
#include "framework/bridge_script.hpp"

#include <string_view>

namespace framework {
namespace {

// Defines window.__nativeBridge: calls travel as POST requests of the bridge scheme.
constexpr std::string_view page_script_text = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, "__nativeBridge")) return;
  let nextId = 1;
  async function decode(response) {
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/json")) return response.json();
    if (type.startsWith("application/octet-stream")) return response.arrayBuffer();
    return response.text();
  }
  async function invoke(name, args = {}, options) {
    const headers = new Headers((options && options.headers) || {});
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const encoded = encodeURIComponent(name);
    headers.set("Content-Type", raw ? "application/octet-stream" : "application/json");
    headers.set("Native-Command", encoded);
    headers.set("Native-Callback", String(nextId++));
    headers.set("Native-Error", String(nextId++));
    const response = await fetch("ipc://localhost/" + encoded, {
      method: "POST",
      headers,
      body: raw ? args : JSON.stringify(args),
    });
    const value = await decode(response);
    if (response.ok) return value;
    throw value;
  }
  Object.defineProperty(window, "__nativeBridge", {value: {invoke}, enumerable: false, configurable: false, writable: false});
})();
)JS";

}  // namespace

// Returns the page script as one shared string. The script installs window.__nativeBridge only if
// it is not already there, and makes it non-writable and non-configurable. Each invoke takes two
// consecutive ids, so the first call sends callback 1 and error 2, and the next sends 3 and 4.
// ArrayBuffer or typed-array arguments go out as octet-stream and all others as JSON. A non-ok
// response throws its decoded body.
const std::string& bridge_page_script() {
  // Built from the constant on the first call only; C++ runs this initialization once even when
  // threads call concurrently.
  static const std::string script(page_script_text);
  return script;
}

}  // namespace framework
