#pragma once

#include <gtkmm/widget.h>

#include <memory>
#include <string>
#include <vector>

#include "core/downloads.h"
#include "core/web_view.h"

namespace tavrin {

// A web view as the GTK views hold it: a widget to put in a container and the controller the
// screen's state holder drives. Implemented over WebKitGTK by WebKitWebViewAdapter
// (platform/gtk/webkit_web_view.h); views never see the engine itself.
class WebViewWidget {
 public:
  virtual ~WebViewWidget() = default;

  virtual Gtk::Widget& widget() = 0;
  // Lets the widget beneath show wherever the page paints nothing (the background turns
  // transparent), or, with false, draws pages on white again.
  virtual void setSeeThrough(bool seeThrough) = 0;
  // The controller handed to the handlers. It outlives the view harmlessly: once the view is
  // gone its requests do nothing or fail.
  virtual WebViewControllerPtr controller() const = 0;
};

// The web engine as the GTK views reach it: it makes web views and reports what the engine
// does beyond one view. Implemented by WebEngine (platform/gtk/webkit_web_view.h).
class WebEnginePort {
 public:
  virtual ~WebEnginePort() = default;

  // A new web view that loads `initialUrl` at once and reports to `handlers`.
  virtual std::unique_ptr<WebViewWidget> createView(const std::string& initialUrl,
                                                    WebViewHandlers handlers) = 0;

  // The origins ("https://host:port") that may, or may not, show notifications, as remembered
  // from earlier answers. Web processes started from now on know them.
  virtual void setNotificationPermissions(const std::vector<std::string>& allowed,
                                          const std::vector<std::string>& blocked) = 0;

  // The downloads of every view of this engine.
  virtual DownloadSource& downloads() = 0;
};

}  // namespace tavrin
