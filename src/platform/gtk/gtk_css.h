#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/look.h"

namespace tavrin {

// Adds `css` to the default display's styles at application priority. Returns false when there
// is no display yet (nothing added), so callers can try again with their next widget.
bool addDisplayCss(const std::string& css);

// Adds the stylesheet `make` writes to the default display once for the process, the first time
// it is asked for with `name` while there is a display: each view asks as it is built.
void ensureDisplayCss(const std::string& name, const std::function<std::string()>& make);

// A text style as CSS declarations: family, weight, size, colour. Sizes are written in points
// (a style's pixels at the desktop's standard 96 dpi), which GTK scales by the desktop's text
// scale (Xft/DPI); pixel sizes it would keep as they are.
std::string cssFont(const TextStyle& style);

// "font-size: ...;" for `pixels` at a text scale of 1, following the desktop's text scale.
std::string cssFontSize(double pixels);

// Pixels at a text scale of 1 in points, which follow the desktop's text scale in CSS and in
// Pango's font sizes alike.
double textPoints(double pixels);

// `css` with every "@brand@" replaced by brandColor: stylesheets written as one text take the
// brand colour from the look.
std::string withBrandColor(std::string css);

// An ARGB colour as CSS text: "#rrggbb" when opaque, else "rgba(r, g, b, a)" with a decimal
// point whatever the locale (GTK reads CSS numbers in the C notation only).
std::string cssColor(uint32_t argb);

}  // namespace tavrin
