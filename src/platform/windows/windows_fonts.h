#pragma once

#include <string>

namespace tavrin {

// Makes the fonts (*.ttf) in `folder` usable by this process alone (never installed for the
// system or other programs). Yields how many were loaded.
int loadPrivateFonts(const std::wstring& folder);

}  // namespace tavrin
