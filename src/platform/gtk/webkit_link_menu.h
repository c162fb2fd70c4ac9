#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace tavrin {

// The page's context menu, for one site in one window: a link opens here ("Open Link") or in the
// person's browser ("Open Link in Browser", which takes the place of "Open Link in New Window",
// a second window this application never opens), and no "Inspect Element".
// `openInBrowser` gets the link's address; without it, and for a link that is no web page
// (http, https), the item is left out.
void editContextMenu(WebKitContextMenu* menu, WebKitHitTestResult* hit,
                     std::function<void(const std::string&)> openInBrowser);

}  // namespace tavrin
