// The desktop icons are the window's own icon: the scalable icon rendered at
// the window icon's size shows the same mark, pixel for pixel but for the
// anti-aliased edges, and every size is rendered.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "config/app_identity.hpp"
#include "config/default_window_icon.hpp"

namespace quenza::config {
namespace {

enum class Shade { Transparent, Black, White };

Shade shadeOf(const std::uint8_t* rgba) {
    if (rgba[3] < 128) return Shade::Transparent;
    return (rgba[0] + rgba[1] + rgba[2]) / 3 < 128 ? Shade::Black : Shade::White;
}

std::string iconPath(int size) {
    const char* folder = std::getenv("QUENZA_ICONS_DIR");
    const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
    return std::string(folder ? folder : "") + "/" + dimensions + "/" + std::string(app::IDENTIFIER) + ".png";
}

GdkPixbuf* load(const std::string& path) {
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (error != nullptr) {
        ADD_FAILURE() << path << ": " << error->message;
        g_error_free(error);
    }
    return picture;
}

TEST(DesktopIcon, RenderedAtThirtyTwoPixelsItIsTheWindowIcon) {
    GdkPixbuf* picture = load(iconPath(DEFAULT_ICON_SIZE));
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(picture), DEFAULT_ICON_SIZE);
    ASSERT_EQ(gdk_pixbuf_get_height(picture), DEFAULT_ICON_SIZE);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(picture), 4);
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const auto& window = defaultWindowIcon();
    int black = 0;
    int differing = 0;
    for (int y = 0; y < DEFAULT_ICON_SIZE; ++y) {
        for (int x = 0; x < DEFAULT_ICON_SIZE; ++x) {
            const Shade expected = shadeOf(&window[(y * DEFAULT_ICON_SIZE + x) * 4]);
            black += expected == Shade::Black;
            differing += shadeOf(pixels + y * stride + x * 4) != expected;
        }
    }
    // Only edge pixels may fall the other way: a small share of the mark itself.
    EXPECT_GT(black, 60);
    EXPECT_LE(differing, black / 8) << differing << " differ, of " << black << " black pixels in the window icon";
    g_object_unref(picture);
}

TEST(DesktopIcon, EverySizeIsRendered) {
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        GdkPixbuf* picture = load(iconPath(size));
        ASSERT_NE(picture, nullptr) << size;
        EXPECT_EQ(gdk_pixbuf_get_width(picture), size);
        EXPECT_EQ(gdk_pixbuf_get_height(picture), size);
        g_object_unref(picture);
    }
}

}  // namespace
}  // namespace quenza::config
