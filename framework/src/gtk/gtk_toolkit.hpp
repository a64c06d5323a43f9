// The toolkit on GTK 3 and WebKitGTK 4.1, as its window code and its scheme handlers share it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/fatal.hpp"
#include "framework/toolkit.hpp"
#include "gtk/page_traps.hpp"

namespace framework {

// What the scheme handlers know of a web view: whose it is and where its requests go.
struct WebviewEntry {
  std::string window_label;
  std::string webview_label;
  const WebviewHooks* hooks = nullptr;
};

class GtkToolkit final : public Toolkit {
 public:
  ~GtkToolkit() override;

  Result<void> init(std::string_view application_name) override;
  Result<void> create_window(const WindowSettings& settings, const Icon& icon, const WebviewHooks& hooks) override;
  int run(std::function<void()> on_ready) override;
  void post_to_main(std::function<void()> task) override;

  // Runs an event handler; a fatal error is held and ends the loop, which then exits with 101.
  template <typename F>
  void guard(F&& handler) {
    try {
      handler();
    } catch (...) {
      report_escaped_exception(std::current_exception());
      failed_ = true;
      gtk_main_quit();
    }
  }

  // The web view that made `request`, or null when it is gone or none of this toolkit's.
  const WebviewEntry* entry_for(WebKitURISchemeRequest* request) const;

 private:
  WebKitWebView* new_view(GtkWidget* window, const WebviewEntry& entry, WebKitSettings* web_settings,
                          WebKitUserContentManager* content, gboolean automated);
  SpareViewMaker spare_maker(GtkWidget* window, WebviewEntry entry, std::string home);
  static void on_view_destroyed(GtkWidget* view, gpointer self);
  static void on_window_destroyed(GtkWidget*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  std::string application_name_;
  WebKitWebContext* context_ = nullptr;
  std::string filter_dir_;  // the compiled content rules
  std::vector<std::unique_ptr<WebviewHooks>> hooks_;
  std::map<WebKitWebView*, WebviewEntry> webviews_;
  WebKitWebView* last_view_ = nullptr;
  std::function<void()> on_ready_;
  int open_windows_ = 0;
  bool failed_ = false;
};

}  // namespace framework
