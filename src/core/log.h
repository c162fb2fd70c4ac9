#pragma once

#include <string_view>

namespace tavrin {

// The program's diagnostics, sent where the platform keeps them (GLib's log on Linux, the
// debugger's output on Windows). Provided by the platform layer.
void logDebug(std::string_view message);
void logWarning(std::string_view message);

}  // namespace tavrin
