#include "window/system_text_size.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillon::window {

namespace {

constexpr double kUsualDpi = 96.0;
constexpr double kXftDpiUnit = 1024.0;
// Where the view keeps the style sheet it was given, so that a change of the
// desktop's text size replaces it.
constexpr const char* kSheetKey = "quillon-text-size-sheet";

// WebKitGTK follows the desktop's dots per inch by zooming the whole page:
// at twice the text an 800-pixel window shows a page 400 pixels wide, which
// the layout (made for 800 and more) cannot hold without scrolling
// sideways. The view's zoom undoes that, and the root font grows instead:
// the page sizes all its text and its layout in rem, so it grows with its
// text, as it is built (and tested) to hold at twice the size. A user style
// sheet's !important outranks the page's own rules.
void apply_text_size(GtkSettings* settings, WebKitWebView* view) {
    gint xft_dpi = 0;
    g_object_get(settings, "gtk-xft-dpi", &xft_dpi, nullptr);
    const double scale = text_scale_from_xft_dpi(xft_dpi);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    if (auto* old = static_cast<WebKitUserStyleSheet*>(g_object_get_data(G_OBJECT(view), kSheetKey)))
        webkit_user_content_manager_remove_style_sheet(content, old);
    g_object_set_data(G_OBJECT(view), kSheetKey, nullptr);
    webkit_web_view_set_zoom_level(view, 1.0 / scale);
    if (scale == 1.0) return;
    const std::string css = ":root { font-size: " + std::to_string(std::lround(scale * 100)) + "% !important; }";
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    g_object_set_data_full(G_OBJECT(view), kSheetKey, sheet,
                           [](gpointer kept) { webkit_user_style_sheet_unref(static_cast<WebKitUserStyleSheet*>(kept)); });
}

}  // namespace

double text_scale_from_xft_dpi(int xft_dpi) {
    if (xft_dpi <= 0) return 1.0;
    return std::clamp(xft_dpi / kXftDpiUnit / kUsualDpi, 0.5, 3.0);
}

void follow_system_text_size(WebKitWebView* view) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    apply_text_size(settings, view);
    // Connected to the view as an object: the handler goes when the view does,
    // while the desktop's settings live on.
    g_signal_connect_object(settings, "notify::gtk-xft-dpi",
                            G_CALLBACK(+[](GtkSettings* changed, GParamSpec*, gpointer view) {
                                apply_text_size(changed, WEBKIT_WEB_VIEW(view));
                            }),
                            view, GConnectFlags(0));
}

}  // namespace quillon::window
