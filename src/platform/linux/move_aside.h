#pragma once

#include <chrono>
#include <string>

#include "core/result.h"

namespace tavrin {

// Renames an unreadable box file to `<file>.unreadable-<UTC time>` beside it (never over an
// existing file) and yields the new path. Its bytes stay as they were.
Result<std::string> moveAsideUnreadable(const std::string& file,
                                        std::chrono::system_clock::time_point now);

}  // namespace tavrin
