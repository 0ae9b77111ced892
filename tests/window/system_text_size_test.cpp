#include "window/system_text_size.h"

#include <gtest/gtest.h>

namespace quillon::window {
namespace {

// gtk-xft-dpi is 1024 × dots per inch; 96 dpi is the usual size.
TEST(SystemTextSize, FollowsTheDesktopsDotsPerInchWithinBounds) {
    const struct {
        int xft_dpi;
        double scale;
    } cases[] = {
        {-1, 1.0},            // GTK's "not known"
        {0, 1.0},
        {96 * 1024, 1.0},
        {120 * 1024, 1.25},   // GNOME's «Крупный текст»
        {192 * 1024, 2.0},
        {24 * 1024, 0.5},     // kept readable
        {1000 * 1024, 3.0},   // kept within the window
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(text_scale_from_xft_dpi(c.xft_dpi), c.scale) << c.xft_dpi;
}

}  // namespace
}  // namespace quillon::window
