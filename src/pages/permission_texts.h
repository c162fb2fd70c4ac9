#pragma once

#include <string>

#include "core/web_view.h"

namespace tavrin {

// What the prompt for a request says.
struct PermissionPromptText {
  std::string title;
  std::string content;
};
PermissionPromptText describePermission(const PermissionRequest& request);

}  // namespace tavrin
