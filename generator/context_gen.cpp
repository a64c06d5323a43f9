// Build-time generator of the application configuration: checks config/app.json and writes C++ that
// builds framework::Config from constant data, together with the 16x16 window icon.
//
// Usage: context_gen <app.json> <icons_dir> <out.cpp>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

namespace {

using nlohmann::json;

constexpr std::string_view generator_name = "context_gen";
constexpr int icon_size = 16;

std::string config_name;  // the configuration's path, for messages

[[noreturn]] void fail_at(std::string_view where, std::string_view message) {
  generator::fail(generator_name, config_name + ": " + std::string(where) + ": " + std::string(message));
}

// What a configuration key holds; the optional kinds also take null, which leaves the setting absent.
enum class Kind {
  text,
  optional_text,
  flag,
  optional_flag,
  number,
  optional_number,
  text_list,
  optional_json,
  path,
  url,
  title_bar_style,
  webview_install_mode,
};

struct Field {
  std::string_view key;
  Kind kind;
  std::string_view member;  // the C++ member the value is assigned to, below the group's prefix
};

struct EnumName {
  std::string_view key;
  std::string_view cpp;
};

constexpr std::array title_bar_styles = {
    EnumName{"visible", "framework::TitleBarStyle::visible"},
    EnumName{"transparent", "framework::TitleBarStyle::transparent"},
    EnumName{"overlay", "framework::TitleBarStyle::overlay"},
};

constexpr std::array webview_install_modes = {
    EnumName{"downloadBootstrapper", "framework::WebviewInstallMode::download_bootstrapper"},
    EnumName{"embedBootstrapper", "framework::WebviewInstallMode::embed_bootstrapper"},
    EnumName{"offlineInstaller", "framework::WebviewInstallMode::offline_installer"},
    EnumName{"fixedRuntime", "framework::WebviewInstallMode::fixed_runtime"},
    EnumName{"skip", "framework::WebviewInstallMode::skip"},
};

// The framework's 48 window settings, in the framework's order.
constexpr std::array window_fields = {
    Field{"label", Kind::text, "label"},
    Field{"create", Kind::flag, "create"},
    Field{"url", Kind::text, "url"},
    Field{"userAgent", Kind::optional_text, "user_agent"},
    Field{"dragDropEnabled", Kind::flag, "drag_drop_enabled"},
    Field{"center", Kind::flag, "center"},
    Field{"x", Kind::optional_number, "x"},
    Field{"y", Kind::optional_number, "y"},
    Field{"width", Kind::number, "width"},
    Field{"height", Kind::number, "height"},
    Field{"minWidth", Kind::optional_number, "min_width"},
    Field{"minHeight", Kind::optional_number, "min_height"},
    Field{"maxWidth", Kind::optional_number, "max_width"},
    Field{"maxHeight", Kind::optional_number, "max_height"},
    Field{"resizable", Kind::flag, "resizable"},
    Field{"maximizable", Kind::flag, "maximizable"},
    Field{"minimizable", Kind::flag, "minimizable"},
    Field{"closable", Kind::flag, "closable"},
    Field{"title", Kind::text, "title"},
    Field{"fullscreen", Kind::flag, "fullscreen"},
    Field{"focus", Kind::flag, "focus"},
    Field{"transparent", Kind::flag, "transparent"},
    Field{"maximized", Kind::flag, "maximized"},
    Field{"visible", Kind::flag, "visible"},
    Field{"decorations", Kind::flag, "decorations"},
    Field{"alwaysOnBottom", Kind::flag, "always_on_bottom"},
    Field{"alwaysOnTop", Kind::flag, "always_on_top"},
    Field{"visibleOnAllWorkspaces", Kind::flag, "visible_on_all_workspaces"},
    Field{"contentProtected", Kind::flag, "content_protected"},
    Field{"skipTaskbar", Kind::flag, "skip_taskbar"},
    Field{"windowClassname", Kind::optional_text, "window_classname"},
    Field{"theme", Kind::optional_text, "theme"},
    Field{"titleBarStyle", Kind::title_bar_style, "title_bar_style"},
    Field{"hiddenTitle", Kind::flag, "hidden_title"},
    Field{"acceptFirstMouse", Kind::flag, "accept_first_mouse"},
    Field{"tabbingIdentifier", Kind::optional_text, "tabbing_identifier"},
    Field{"additionalBrowserArgs", Kind::optional_text, "additional_browser_args"},
    Field{"shadow", Kind::flag, "shadow"},
    Field{"windowEffects", Kind::optional_json, "window_effects"},
    Field{"incognito", Kind::flag, "incognito"},
    Field{"parent", Kind::optional_text, "parent"},
    Field{"proxyUrl", Kind::optional_text, "proxy_url"},
    Field{"zoomHotkeysEnabled", Kind::flag, "zoom_hotkeys_enabled"},
    Field{"browserExtensionsEnabled", Kind::flag, "browser_extensions_enabled"},
    Field{"useHttpsScheme", Kind::flag, "use_https_scheme"},
    Field{"devtools", Kind::optional_flag, "devtools"},
    Field{"backgroundColor", Kind::optional_text, "background_color"},
    Field{"backgroundThrottling", Kind::optional_flag, "background_throttling"},
};
static_assert(window_fields.size() == 48);

constexpr std::array identity_fields = {
    Field{"productName", Kind::text, "product_name"},
    Field{"version", Kind::text, "version"},
    Field{"identifier", Kind::text, "identifier"},
};

constexpr std::array security_fields = {
    Field{"csp", Kind::text, "csp"},
    Field{"devCsp", Kind::optional_text, "dev_csp"},
    Field{"freezePrototype", Kind::flag, "freeze_prototype"},
    Field{"dangerousDisableAssetCspModification", Kind::flag, "dangerous_disable_asset_csp_modification"},
};

constexpr std::array security_tail_fields = {
    Field{"accessProfiles", Kind::text_list, "access_profiles"},
    Field{"isolation", Kind::flag, "isolation"},
};

constexpr std::array asset_protocol_fields = {
    Field{"enable", Kind::flag, "enable"},
    Field{"scope", Kind::text_list, "scope"},
};

constexpr std::array app_flag_fields = {
    Field{"withGlobalApi", Kind::flag, "with_global_api"},
    Field{"macOSPrivateApi", Kind::flag, "mac_os_private_api"},
    Field{"enableGtkAppId", Kind::flag, "enable_gtk_app_id"},
};

constexpr std::array build_fields = {
    Field{"devUrl", Kind::url, "dev_url"},
    Field{"frontendDist", Kind::path, "frontend_dist"},
};

// Icons first, the remaining settings next, the web-view installation form last.
constexpr std::array bundle_fields = {
    Field{"icon", Kind::text_list, "icons"},
    Field{"publisher", Kind::optional_text, "publisher"},
    Field{"copyright", Kind::optional_text, "copyright"},
    Field{"webviewInstallMode", Kind::webview_install_mode, "webview_install_mode"},
};

std::string type_name(const json& value) { return value.type_name(); }

std::string number_literal(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string list_literal(const json& list) {
  std::string out = "{";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += generator::cpp_string_literal(list[i].get<std::string>());
  }
  return out + "}";
}

std::string enum_literal(const json& value, std::span<const EnumName> names, const std::string& where) {
  if (!value.is_string()) fail_at(where, "expected a string, got " + type_name(value));
  for (const auto& name : names) {
    if (value.get<std::string>() == name.key) return std::string(name.cpp);
  }
  std::string allowed;
  for (const auto& name : names) allowed += (allowed.empty() ? "" : ", ") + std::string(name.key);
  fail_at(where, "unknown value \"" + value.get<std::string>() + "\" (expected one of " + allowed + ")");
}

void expect(bool ok, const json& value, std::string_view expected, const std::string& where) {
  if (!ok) fail_at(where, "expected " + std::string(expected) + ", got " + type_name(value));
}

// The C++ expression for one checked value, or nothing for null in an optional setting.
std::string value_expression(const Field& field, const json& value, const std::string& where) {
  bool optional = field.kind == Kind::optional_text || field.kind == Kind::optional_flag ||
                  field.kind == Kind::optional_number || field.kind == Kind::optional_json;
  if (optional && value.is_null()) return "std::nullopt";
  switch (field.kind) {
    case Kind::text:
    case Kind::optional_text:
      expect(value.is_string(), value, "a string", where);
      return generator::cpp_string_literal(value.get<std::string>());
    case Kind::flag:
    case Kind::optional_flag:
      expect(value.is_boolean(), value, "a boolean", where);
      return value.get<bool>() ? "true" : "false";
    case Kind::number:
    case Kind::optional_number:
      expect(value.is_number(), value, "a number", where);
      return number_literal(value.get<double>());
    case Kind::text_list:
      expect(value.is_array(), value, "an array of strings", where);
      for (std::size_t i = 0; i < value.size(); ++i) {
        expect(value[i].is_string(), value[i], "a string", where + "[" + std::to_string(i) + "]");
      }
      return "std::vector<std::string>" + list_literal(value);
    case Kind::optional_json:
      return "nlohmann::json::parse(" + generator::cpp_string_literal(value.dump()) + ")";
    case Kind::path:
      expect(value.is_string(), value, "a string", where);
      return "std::filesystem::path(" + generator::cpp_string_literal(value.get<std::string>()) + ")";
    case Kind::url:
      expect(value.is_string(), value, "a string", where);
      return "ravolen::parse_dev_url(" + generator::cpp_string_literal(value.get<std::string>()) + ", where)";
    case Kind::title_bar_style:
      return enum_literal(value, title_bar_styles, where);
    case Kind::webview_install_mode:
      return enum_literal(value, webview_install_modes, where);
  }
  fail_at(where, "unhandled setting kind");
}

std::string member_path(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

void expect_object(const json& value, const std::string& where) {
  expect(value.is_object(), value, "an object", where.empty() ? std::string("configuration") : where);
}

// Fails on any member of `object` that is neither a setting of `fields` nor one of `groups`.
void reject_unknown_keys(const json& object, std::initializer_list<std::span<const Field>> fields,
                         std::initializer_list<std::string_view> groups, const std::string& where) {
  for (const auto& [key, value] : object.items()) {
    bool known = std::ranges::find(groups, std::string_view(key)) != groups.end();
    for (auto table : fields) {
      known = known || std::ranges::any_of(table, [&](const Field& f) { return f.key == key; });
    }
    if (!known) fail_at(member_path(where, key), "unknown key");
  }
}

// Emits one assignment per given setting, in the table's order; settings not given keep the defaults.
void emit_fields(std::string& out, const json& object, std::span<const Field> fields, std::string_view prefix,
                 const std::string& where, std::string_view indent = "  ") {
  for (const auto& field : fields) {
    auto it = object.find(field.key);
    if (it == object.end()) continue;
    out += std::string(indent) + std::string(prefix) + std::string(field.member) + " = " +
           value_expression(field, *it, member_path(where, field.key)) + ";\n";
  }
}

const json* find_group(const json& object, std::string_view key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  expect_object(*it, member_path(where, key));
  return &*it;
}

std::string config_function(const json& config) {
  expect_object(config, "");
  reject_unknown_keys(config, {std::span<const Field>(identity_fields)}, {"app", "build", "bundle", "services"}, "");
  if (!config.contains("identifier")) fail_at("identifier", "missing: the identifier must be given");

  std::string out =
      "framework::Config build_config(std::source_location where) {\n"
      "  framework::Config config;\n";
  emit_fields(out, config, identity_fields, "config.identity.", "");

  if (const json* app = find_group(config, "app", "")) {
    reject_unknown_keys(*app, {std::span<const Field>(app_flag_fields)}, {"windows", "security"}, "app");
    if (auto windows = app->find("windows"); windows != app->end()) {
      expect(windows->is_array(), *windows, "an array of windows", "app.windows");
      for (std::size_t i = 0; i < windows->size(); ++i) {
        const json& window = (*windows)[i];
        std::string where = "app.windows[" + std::to_string(i) + "]";
        expect_object(window, where);
        reject_unknown_keys(window, {std::span<const Field>(window_fields)}, {}, where);
        out += "  {\n    framework::WindowSettings window;\n";
        emit_fields(out, window, window_fields, "window.", where, "    ");
        out += "    config.app.windows.push_back(std::move(window));\n  }\n";
      }
    }
    if (const json* security = find_group(*app, "security", "app")) {
      reject_unknown_keys(*security,
                          {std::span<const Field>(security_fields), std::span<const Field>(security_tail_fields)},
                          {"assetProtocol"}, "app.security");
      emit_fields(out, *security, security_fields, "config.app.security.", "app.security");
      if (const json* asset_protocol = find_group(*security, "assetProtocol", "app.security")) {
        reject_unknown_keys(*asset_protocol, {std::span<const Field>(asset_protocol_fields)}, {},
                            "app.security.assetProtocol");
        emit_fields(out, *asset_protocol, asset_protocol_fields, "config.app.security.asset_protocol.",
                    "app.security.assetProtocol");
      }
      emit_fields(out, *security, security_tail_fields, "config.app.security.", "app.security");
    }
    emit_fields(out, *app, app_flag_fields, "config.app.", "app");
  }

  if (const json* build = find_group(config, "build", "")) {
    reject_unknown_keys(*build, {std::span<const Field>(build_fields)}, {}, "build");
    emit_fields(out, *build, build_fields, "config.build.", "build");
  }
  if (const json* bundle = find_group(config, "bundle", "")) {
    reject_unknown_keys(*bundle, {std::span<const Field>(bundle_fields)}, {}, "bundle");
    emit_fields(out, *bundle, bundle_fields, "config.bundle.", "bundle");
  }
  if (const json* services = find_group(config, "services", "")) {
    for (const auto& [name, settings] : services->items()) {
      out += "  config.services.emplace(" + generator::cpp_string_literal(name) + ", nlohmann::json::parse(" +
             generator::cpp_string_literal(settings.dump()) + "));\n";
    }
  }
  out += "  return config;\n}\n";
  return out;
}

// The window icon: icons/32x32.png scaled to 16x16, straight RGBA, row by row without padding.
std::vector<std::uint8_t> window_icon(const std::filesystem::path& icons_dir) {
  auto source = icons_dir / "32x32.png";
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(source.c_str(), &error);
  if (loaded == nullptr) {
    std::string message = "cannot load " + source.string() + ": " + error->message;
    g_error_free(error);
    generator::fail(generator_name, message);
  }
  if (gdk_pixbuf_get_colorspace(loaded) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(loaded) != 8) {
    generator::fail(generator_name, source.string() + ": expected 8-bit RGB pixels");
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);  // a copy, with alpha 255 where there was none
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(rgba, icon_size, icon_size, GDK_INTERP_BILINEAR);
  if (scaled == nullptr) generator::fail(generator_name, "cannot scale " + source.string());

  const guint8* pixels = gdk_pixbuf_read_pixels(scaled);
  int stride = gdk_pixbuf_get_rowstride(scaled);
  std::vector<std::uint8_t> out;
  out.reserve(icon_size * icon_size * 4);
  for (int row = 0; row < icon_size; ++row) {
    const guint8* line = pixels + static_cast<std::ptrdiff_t>(row) * stride;
    out.insert(out.end(), line, line + icon_size * 4);
  }
  g_object_unref(scaled);
  g_object_unref(rgba);
  g_object_unref(loaded);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) generator::fail(generator_name, "usage: context_gen <app.json> <icons_dir> <out.cpp>");
  config_name = argv[1];
  json config;
  try {
    config = json::parse(generator::read_file(argv[1]));
  } catch (const json::parse_error& e) {
    generator::fail(generator_name, config_name + ": not valid JSON: " + e.what());
  }
  std::string body = config_function(config);
  auto icon = window_icon(argv[2]);

  std::string out =
      "// Generated by context_gen from the build-time configuration and the icons; do not edit.\n"
      "#include <cstdint>\n#include <filesystem>\n#include <optional>\n#include <string>\n#include <vector>\n\n"
      "#include <nlohmann/json.hpp>\n\n"
      "#include \"app_context.hpp\"\n\n"
      "namespace ravolen::context_data {\n"
      "namespace {\n\n"
      "// 16x16 straight RGBA, row by row.\n"
      "constexpr std::uint8_t window_icon_pixels[" +
      std::to_string(icon.size()) + "] = " + generator::cpp_byte_list(icon) +
      ";\n\n"
      "}  // namespace\n\n"
      "framework::Icon window_icon() { return {window_icon_pixels, " +
      std::to_string(icon_size) + ", " + std::to_string(icon_size) + "}; }\n\n" + body +
      "\n}  // namespace ravolen::context_data\n";
  generator::write_if_changed(argv[3], out);
  return 0;
}
