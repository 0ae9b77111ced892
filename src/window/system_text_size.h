#pragma once

// The page's text follows the size the person chose for the desktop's text
// (GNOME's «Крупный текст», the fonts' scaling factor): the desktop says it
// as GTK's gtk-xft-dpi, which WebKitGTK does not apply to a page by itself.

// WebKitGTK's view, declared here so that the arithmetic below can be used
// (and tested) without WebKit's headers.
typedef struct _WebKitWebView WebKitWebView;

namespace quillon::window {

// The text's size against the usual one, from gtk-xft-dpi (1024 × dots per
// inch; 96 dpi is the usual size). An unknown value (0 or less) is the usual
// size; anything else is kept between half and three times it.
double text_scale_from_xft_dpi(int xft_dpi);

// Scales the page's root font size (its text, and its layout in rem with it)
// to the desktop's text size now and whenever it changes, for as long as the
// view lives.
void follow_system_text_size(WebKitWebView* view);

}  // namespace quillon::window
