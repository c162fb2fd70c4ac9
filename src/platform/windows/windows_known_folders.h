#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tavrin::windows {

// A known folder's path in UTF-8 (FOLDERID_Documents, say); nullopt when the shell has none.
std::optional<std::string> knownFolder(const GUID& id);

}  // namespace tavrin::windows
