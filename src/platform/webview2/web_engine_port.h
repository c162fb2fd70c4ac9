#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/downloads.h"
#include "core/result.h"
#include "core/web_view.h"

namespace tavrin::webview2 {

// A key pressed while the page has the keyboard, with the modifiers held.
struct KeyPress {
  UINT virtualKey = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool win = false;
};
// Sees each key before the page and the engine do; answering true keeps it from them.
using KeyListener = std::function<bool(const KeyPress&)>;

// A notification a page shows, for us to show: its texts as the page gave them, and what became
// of it, which the page is told.
class PageNotification {
 public:
  virtual ~PageNotification() = default;
  virtual std::wstring title() const = 0;
  virtual std::wstring body() const = 0;
  virtual void reportShown() = 0;
  virtual void reportClicked() = 0;
  virtual void reportClosed() = 0;
  // The page closed it (notification.close()): `listener` is called, once.
  virtual void setCloseListener(std::function<void()> listener) = 0;
};
using NotificationListener = std::function<void(std::shared_ptr<PageNotification>)>;

// One web view inside a window of ours: the engine's own child window, which its host places.
// Views reach the engine only through this and WebEnginePort (they never include the SDK).
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // The view's controller, the one its handlers are called with.
  virtual WebViewControllerPtr controller() const = 0;
  // Where the view lies in the parent's client area, in physical pixels.
  virtual void setBounds(const RECT& bounds) = 0;
  virtual void setVisible(bool visible) = 0;
  // Whether what lies beneath the view shows wherever the page draws nothing (its background is
  // white otherwise).
  virtual void setSeeThrough(bool seeThrough) = 0;
  // One listener, for the keys the program keeps for itself.
  virtual void setKeyListener(KeyListener listener) = 0;
  // Gives the page the keyboard focus.
  virtual void focus() = 0;
  // Tab (forward) or Shift+Tab leaving the page: the listener takes the keyboard. Without one the
  // engine keeps it in the page.
  virtual void setFocusLeavingListener(std::function<void(bool forward)> /*listener*/) {}
  // Gives the page the keyboard as Tab (forward) or Shift+Tab coming into it does: at its first
  // or last stop.
  virtual void focusFrom(bool /*forward*/) { focus(); }
  // The page's notifications go to the listener instead of the engine's own pop-ups.
  virtual void setNotificationListener(NotificationListener /*listener*/) {}
};

// Makes web views. Unlike WebKitGTK, the engine makes a view asynchronously (its processes start
// on the first one), so the answer comes on a later turn of the loop: the view, shown, at the
// parent's top-left with no size, loading `initialUrl`; or why it could not be made. The
// handlers are the view's for its whole life.
class WebEnginePort {
 public:
  virtual ~WebEnginePort() = default;
  virtual void createView(HWND parent, const std::string& initialUrl, WebViewHandlers handlers,
                          std::function<void(Result<std::unique_ptr<WebViewHost>>)> done) = 0;
  // The downloads of every view of this engine.
  virtual DownloadSource& downloads() = 0;
};

}  // namespace tavrin::webview2
