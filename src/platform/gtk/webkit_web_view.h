#pragma once

#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

#include "core/web_view.h"
#include "platform/gtk/web_engine_port.h"
#include "platform/gtk/webkit_downloads.h"

namespace tavrin {

class PageMemoryWatch;

// The web engine of the process: the network session and the settings every web view shares.
// Create one, after GTK is initialised, and keep it for as long as any web view lives.
class WebEngine final : public WebEnginePort {
 public:
  enum class Storage {
    Persistent,  // the default session: cookies, storage and cache kept on disk
    Ephemeral,   // nothing written to disk (tests)
  };

  // `pageMemoryLimitMiB`: what one page's web process may use before the engine ends it (tests
  // choose a small one).
  explicit WebEngine(Storage storage = Storage::Persistent,
                     unsigned pageMemoryLimitMiB = defaultPageMemoryLimitMiB());
  // A session of its own that keeps its data and cache under `directory`. For tests that need
  // what the engine refuses an ephemeral session, such as permission requests.
  explicit WebEngine(const std::string& directory);

  // A quarter of the machine's memory, from 1 GiB to 3 GiB (see the definition).
  static unsigned defaultPageMemoryLimitMiB();
  ~WebEngine() override;
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  // Starts the engine's web and network processes now, with a hidden page, so that the first
  // real view shows its page sooner. The next view created shares the warmed web process.
  void prewarm();

  // Trusts `certificate` for `host` in this session. For tests with a throw-away certificate.
  void allowCertificateForHost(GTlsCertificate* certificate, const std::string& host);

  // The origins ("https://host:port") that may, or may not, show notifications, as remembered
  // from earlier answers. Web processes started from now on know them, so a page that only reads
  // Notification.permission sees the answer, and is not asked again.
  void setNotificationPermissions(const std::vector<std::string>& allowed,
                                  const std::vector<std::string>& blocked) override;

  // A WebKitWebViewAdapter.
  std::unique_ptr<WebViewWidget> createView(const std::string& initialUrl,
                                            WebViewHandlers handlers) override;

  // A WebKitDownloads of this engine's session.
  DownloadSource& downloads() override { return *downloads_; }

  WebKitNetworkSession* session() const { return session_; }
  WebKitSettings* settings() const { return settings_; }

 private:
  friend class WebKitWebViewAdapter;
  WebEngine(WebKitNetworkSession* session, unsigned pageMemoryLimitMiB);
  // A new view that shares the warmed web process when there is one.
  WebKitWebView* newView();

  WebKitNetworkSession* session_ = nullptr;
  WebKitWebContext* context_ = nullptr;  // the web processes, with their memory limit
  WebKitSettings* settings_ = nullptr;
  WebKitWebView* warm_ = nullptr;  // hidden page started by prewarm()
  std::unique_ptr<WebKitDownloads> downloads_;
  // Ends web processes past the memory limit, where the program can see them (null elsewhere).
  std::shared_ptr<PageMemoryWatch> memoryWatch_;
};

// One WebKitWebView and its controller. The view loads `initialUrl` at once; the handlers get
// the events, each with the controller, and `onCreated` gets it on a later turn of the loop.
//
// The view draws nothing until a page is shown (transparent background, no error pages), so a
// widget beneath it shows through; from then on it draws on white unless asked to let what lies
// beneath show through. A request for a new window loads in this view instead.
//
// A navigation answer that is dropped without being called allows the navigation; a permission
// answer that is dropped refuses. Permission requests without a handler are refused. Notifications
// go to the desktop through the default GApplication (see platform/gtk/webkit_permissions.h).
class WebKitWebViewAdapter final : public WebViewWidget {
 public:
  WebKitWebViewAdapter(WebEngine& engine, const std::string& initialUrl, WebViewHandlers handlers);
  ~WebKitWebViewAdapter() override;
  WebKitWebViewAdapter(const WebKitWebViewAdapter&) = delete;
  WebKitWebViewAdapter& operator=(const WebKitWebViewAdapter&) = delete;

  Gtk::Widget& widget() override;
  void setSeeThrough(bool seeThrough) override;
  WebViewControllerPtr controller() const override;
  // The engine's own view, for tests that drive the engine directly.
  WebKitWebView* webView() const;

  class Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tavrin
