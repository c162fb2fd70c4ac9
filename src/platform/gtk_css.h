#pragma once

#include <string>

namespace tavrin {

// Adds `css` to the default display's styles at application priority. Returns false when there
// is no display yet (nothing added), so callers can try again with their next widget.
bool addDisplayCss(const std::string& css);

}  // namespace tavrin
