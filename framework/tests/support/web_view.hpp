// A real web view in a window for tests under Xvfb: serves one page on app://localhost and runs scripts in it.
#pragma once

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace test_support {

struct WebView {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool loaded = false;
  const char* page = "";  // what every app:// request is answered with

  // Makes the window and the view; `user_content` may be null. Load with `load`.
  void create(WebKitUserContentManager* user_content = nullptr) {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    view =
        WEBKIT_WEB_VIEW(user_content != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                               "user-content-manager", user_content, nullptr)
                                                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       auto* self = static_cast<WebView*>(data);
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       self->loaded = true;
                       g_main_loop_quit(self->loop);
                     }),
                     this);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  }

  // Shows the window and loads `address` of the served page; false when it did not finish loading.
  bool load(const char* address) {
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, address);
    return run_until([this] { return loaded; });
  }

  // Runs the main loop until `done` holds, for at most 30 seconds.
  bool run_until(const std::function<bool()>& done) {
    bool timed_out = false;
    struct Timer {
      GMainLoop* loop;
      bool* timed_out;
    } timer{loop, &timed_out};
    guint source = g_timeout_add_seconds(
        30,
        [](gpointer data) {
          auto* t = static_cast<Timer*>(data);
          *t->timed_out = true;
          g_main_loop_quit(t->loop);
          return G_SOURCE_REMOVE;
        },
        &timer);
    while (!done() && !timed_out) g_main_loop_run(loop);
    if (!timed_out) g_source_remove(source);
    return done();
  }

  // Runs a script in the page and gives its value as text; a failed script fails the test.
  std::string evaluate(const std::string& script) {
    struct Outcome {
      WebView* self = nullptr;
      bool done = false;
      std::string value;
      std::string error;
    } outcome;
    outcome.self = this;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* o = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) {
            char* text = jsc_value_to_string(value);
            o->value = text;
            g_free(text);
            g_object_unref(value);
          } else {
            o->error = error != nullptr ? error->message : "evaluation failed";
            g_clear_error(&error);
          }
          o->done = true;
          g_main_loop_quit(o->self->loop);
        },
        &outcome);
    EXPECT_TRUE(run_until([&] { return outcome.done; })) << "the script did not finish";
    EXPECT_EQ(outcome.error, "");
    return outcome.value;
  }

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    const char* page = static_cast<WebView*>(data)->page;
    gssize length = static_cast<gssize>(std::char_traits<char>::length(page));
    GInputStream* stream = g_memory_input_stream_new_from_data(page, length, nullptr);
    webkit_uri_scheme_request_finish(request, stream, length, "text/html");
    g_object_unref(stream);
  }
};

}  // namespace test_support
