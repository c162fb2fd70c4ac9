#pragma once

#include <functional>

#include "core/navigator.h"
#include "core/web_view.h"
#include "platform/gtk/web_engine_port.h"

namespace tavrin {

using PermissionHandler =
    std::function<void(WebViewControllerPtr, PermissionRequest, PermissionAnswer)>;

// The web view's permission handler for a screen: requests are put to the person as alerts over
// `navigator`, answers are kept in the state directory (PermissionStore::defaultDirectory()), and
// `engine` is told of the notification answers. Both must outlive the web view.
PermissionHandler permissionPrompts(Navigator& navigator, WebEnginePort& engine);

// Tells `engine` of the notification answers kept from earlier runs. Call it before the engine
// starts its first web process (WebEngine::prewarm), so that every page sees them.
void seedNotificationPermissions(WebEnginePort& engine);

}  // namespace tavrin
