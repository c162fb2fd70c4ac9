#pragma once

#include <functional>
#include <memory>

#include "core/loop.h"
#include "core/web_view.h"
#include "platform/webview2/web_engine_port.h"

// The SDK's interface, declared by its header; only a pointer is named here.
struct ICoreWebView2Controller;

namespace tavrin::webview2 {

// The system's web view behind the ports: takes a controller the engine has already made (its
// window and bounds stay with whoever made it), subscribes to its web view's events and hands
// them to `handlers`, each with the controller(); `onCreated` gets it on a later turn of `loop`.
// Nothing is loaded until the screens call loadUrl.
//
// As on Linux: a request for a new window never opens one; it goes to onNavigation with
// `newWindow` and, when allowed, loads in this view, unless it would run or show as the page on
// screen (a script, a local file, a blank page, a document another page made). A navigation
// answer that is dropped without a call allows the navigation.
//
// What the engine does not offer is emulated:
// - A navigation cannot be held open: an answer given while onNavigation runs is applied at
//   once; one given later finds the navigation already cancelled, and an allow starts it again
//   (as a plain GET of its address), unless another navigation has started since.
// - The engine reports no progress: the percentages are steps (started, showing the new page)
//   and 100 exactly when the load has finished.
// - There are no script worlds: isolated scripts run in the page's own world (see the .cpp).
// - recentInputOrigins stays empty (so the foreign-link rule always asks): a watcher in the
//   page's world would see only the top document, not what a person did in another site's frame.
// - Frames' navigations are asked about too, but one not allowed at once stops: the engine
//   cannot start a frame's navigation again from here.
//
// A permission request (camera, microphone, location, notifications, reading the clipboard)
// goes to onPermissionRequest and holds the engine (its deferral) until answered; one never
// answered is refused. The engine keeps no answer of its own. Other kinds get a fixed answer
// without asking (see the .cpp).
//
// Lives and dies on the thread the controller was made on. When it goes, it unsubscribes, and
// no handler is called again.
class WebView2WebView {
 public:
  WebView2WebView(ICoreWebView2Controller* controller, Loop& loop, WebViewHandlers handlers);
  ~WebView2WebView();
  WebView2WebView(const WebView2WebView&) = delete;
  WebView2WebView& operator=(const WebView2WebView&) = delete;

  WebViewControllerPtr controller() const;
  // Keys pressed while the page has the keyboard (the engine's accelerator keys event).
  void setKeyListener(KeyListener listener);
  // Tab (forward) or Shift+Tab leaving the page: the listener takes the keyboard. Without one
  // the engine keeps it in the page.
  void setFocusLeavingListener(std::function<void(bool forward)> listener);
  // The page's notifications (a runtime of 1.0.2739 or later): the listener shows them. Without
  // one, or on an older runtime, the engine shows its own.
  void setNotificationListener(NotificationListener listener);

  // When the engine's browser process exits, the controller and its view are dead: the adapter
  // unsubscribes and lets them go, tells `listener` at once (before the screens hear of the
  // page's end, as after a crash) and calls nothing of theirs again. The next load through
  // controller() (loadUrl, reload, goBack, goForward) asks `remake` for a new controller of the
  // same window; until it answers, the loads asked for are kept (the last one wins). The new one
  // gets the same subscriptions, listeners and zoom, then loads what was asked for; reload, Back
  // and Forward bring back the page that was shown (its history went with the process). Answered
  // with nullptr, the view could not be made: nothing changes, and the next load asks again.
  using Remake = std::function<void(std::function<void(ICoreWebView2Controller*)> done)>;
  void setRemake(Remake remake);
  void setBrowserExitedListener(std::function<void()> listener);

  class Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tavrin::webview2
