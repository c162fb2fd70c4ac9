#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// Adds `css` to the default display's styles at application priority. Returns false when there
// is no display yet (nothing added), so callers can try again with their next widget.
bool addDisplayCss(const std::string& css);

// An ARGB colour as CSS text: "#rrggbb" when opaque, else "rgba(r, g, b, a)" with a decimal
// point whatever the locale (GTK reads CSS numbers in the C notation only).
std::string cssColor(uint32_t argb);

}  // namespace tavrin
