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

// A text style as CSS declarations: family, weight, size in pixels, colour.
std::string cssFont(const TextStyle& style);

// `css` with every "@brand@" replaced by brandColor: stylesheets written as one text take the
// brand colour from the look.
std::string withBrandColor(std::string css);

// An ARGB colour as CSS text: "#rrggbb" when opaque, else "rgba(r, g, b, a)" with a decimal
// point whatever the locale (GTK reads CSS numbers in the C notation only).
std::string cssColor(uint32_t argb);

}  // namespace tavrin
