// The web context of the benchmarks' floor programs, set up as the app sets up its own
// (framework/src/gtk/toolkit.cpp), so that only the app's own work differs from a floor.
#pragma once

#include <webkit2/webkit2.h>

// A context with a website data manager of its own, its storage in `folder` below the data home and the
// cache home, and the document-viewer cache model.
inline WebKitWebContext* app_like_web_context(const char* folder) {
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), folder, nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), folder, nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}
