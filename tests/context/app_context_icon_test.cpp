// The window icon of the application context against its source image, decoded by gdk-pixbuf (Linux only).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <vector>

#include "app_context.hpp"

namespace {

// The embedded icon is icons/32x32.png scaled to 16x16, straight RGBA without row padding.
TEST(AppContext, WindowIconIsTheScaledSourceIcon) {
  const framework::AppContext context = ravolen::create_app_context();
  const auto& icon = context.default_window_icon;
  ASSERT_EQ(icon.width, 16u);
  ASSERT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);

  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(RAVOLEN_SOURCE_DIR "/icons/32x32.png", &error);
  ASSERT_NE(source, nullptr) << error->message;
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(rgba, 16, 16, GDK_INTERP_BILINEAR);
  std::vector<std::uint8_t> expected;
  for (int row = 0; row < 16; ++row) {
    const guint8* line = gdk_pixbuf_read_pixels(scaled) + row * gdk_pixbuf_get_rowstride(scaled);
    expected.insert(expected.end(), line, line + 16 * 4);
  }
  g_object_unref(scaled);
  g_object_unref(rgba);
  g_object_unref(source);

  EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), expected);
}

}  // namespace
