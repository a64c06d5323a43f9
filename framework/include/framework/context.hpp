// The application context: everything the framework needs of an application besides its services.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/access.hpp"
#include "framework/assets.hpp"
#include "framework/semver.hpp"
#include "framework/url.hpp"

namespace framework {

enum class TitleBarStyle { visible, transparent, overlay };

// One window of the configuration: the framework's 48 window settings, in the framework's order.
struct WindowSettings {
  // The name callers use to reach this window, such as the window_label of
  // HeadlessToolkit::request, load_page and close_window, and WebviewHandle::window_label.
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a page inside the application, served from the asset container
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  // The default size is 800 by 600; the optional min_, max_, x and y fields beside it stay empty
  // unless set.
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "app";
  bool fullscreen = false;
  bool focus = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<std::string> theme;
  // Starts as TitleBarStyle::visible, the first of the three styles.
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<nlohmann::json> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::string> background_color;
  std::optional<bool> background_throttling;

  // The defaulted comparison checks all 48 fields member by member, the JSON of window_effects by
  // value, so a field added later takes part without further code.
  bool operator==(const WindowSettings&) const = default;
};

struct IdentitySettings {
  std::string product_name;
  std::string version;
  std::string identifier;

  bool operator==(const IdentitySettings&) const = default;
};

struct AssetProtocolSettings {
  bool enable = false;
  std::vector<std::string> scope;

  bool operator==(const AssetProtocolSettings&) const = default;
};

struct SecuritySettings {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  // Single-switch form: true would forbid the framework to complete the policy of served pages.
  bool dangerous_disable_asset_csp_modification = false;
  AssetProtocolSettings asset_protocol;
  std::vector<std::string> access_profiles;
  bool isolation = false;

  // Also compares the asset protocol's enable flag and its scope list, element by element and in
  // order.
  bool operator==(const SecuritySettings&) const = default;
};

struct AppSettings {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool with_global_api = false;
  bool mac_os_private_api = false;
  bool enable_gtk_app_id = false;

  bool operator==(const AppSettings&) const = default;
};

struct BuildSettings {
  Url dev_url;
  std::filesystem::path frontend_dist;

  bool operator==(const BuildSettings&) const = default;
};

enum class WebviewInstallMode { download_bootstrapper, embed_bootstrapper, offline_installer, fixed_runtime, skip };

struct BundleSettings {
  std::vector<std::string> icons;
  // Defaults to download_bootstrapper, the first of the five modes.
  WebviewInstallMode webview_install_mode = WebviewInstallMode::download_bootstrapper;
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;

  bool operator==(const BundleSettings&) const = default;
};

struct Config {
  IdentitySettings identity;
  AppSettings app;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, nlohmann::json> services;  // per-service settings by service name

  // Equal only when every part matches, including each service's JSON settings, key by key.
  bool operator==(const Config&) const = default;
};

struct ProductIdentity {
  std::string name;
  // The defaulted == below compares build_metadata too, so versions that compare_precedence orders
  // as equal (1.0.0+a and 1.0.0+b) are unequal here.
  SemVer version;
  // These views own no text: what they point at must outlive the identity. Comparison looks at the
  // characters, not the pointers.
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;

  bool operator==(const ProductIdentity&) const = default;
};

// Straight RGBA, row by row; the pixels are constant data of the executable.
struct Icon {
  // Four bytes per pixel, so the span should hold width × height × 4 bytes, 4096 for a 32 by 32
  // icon. The span does not own the pixels.
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Has no equality, since Icon defines none.
struct AppContext {
  Config config;
  ProductIdentity identity;
  Icon default_window_icon;
  // Being a unique_ptr, this makes AppContext movable but not copyable.
  std::unique_ptr<AssetContainer> assets;
  AccessAuthority access;
};

}  // namespace framework
