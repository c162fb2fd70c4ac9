#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>

#include "core/web_view.h"

namespace tavrin {

// What an engine request asks for, or nullopt for a kind this program does not know. The origin
// is left empty: the request does not carry it.
std::optional<PermissionRequest> describeRequest(WebKitPermissionRequest* request);

// What a Permissions API query asks about ("notifications", "geolocation", ...), or nullopt for a
// name this program keeps no answers for. The request may not ask.
std::optional<PermissionRequest> describeQuery(WebKitPermissionStateQuery* query);

// The origin of the page `view` shows ("https://host:port"), empty when it has none.
std::string pageOrigin(WebKitWebView* view);

// Finds out whether this machine can give what `kind` asks for, and answers on a later turn of
// the loop: a camera (a video device), a microphone (a capture device or a sound server), a
// location service (GeoClue on the system bus). Every other kind counts as available.
void checkAvailable(PermissionKind kind, std::function<void(bool)> done);

// Shows the engine's notifications on the desktop through the default GApplication, when there
// is one that is registered; a click on one tells the page and brings the application's window
// to the front (the application is activated). Returns false when it cannot be shown.
bool showDesktopNotification(WebKitNotification* notification);

}  // namespace tavrin
