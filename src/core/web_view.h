#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tavrin {

// What the screens may ask of the web view. Implemented over WebKitGTK by WebKitWebViewAdapter
// (platform/gtk/webkit_web_view.h) and by fakes in tests.
class WebViewController {
 public:
  virtual ~WebViewController() = default;

  // Starts loading `url` (a plain GET with nothing else set). Not waited for.
  virtual void loadUrl(const std::string& url) = 0;
  // Goes one step back in the history. Not waited for.
  virtual void goBack() = 0;
  // Loads the current page again; `bypassCache` fetches every resource anew. Not waited for.
  virtual void reload(bool bypassCache = false) = 0;
  // Whether the history has an entry to go back to; answers on a later turn of the loop.
  virtual void canGoBack(std::function<void(Result<bool>)> done) = 0;
  // Evaluates `source` in the page's own script world. Completes with the result converted to
  // text, or nullopt when the script's value is undefined or null.
  virtual void evaluateJavascript(const std::string& source,
                                  std::function<void(Result<std::optional<std::string>>)> done) = 0;
  // Called whenever the back/forward list changes (navigations, history.pushState). One listener.
  virtual void setBackForwardChangedListener(std::function<void()> listener) = 0;

  // What a browser window does besides; a view without one of these abilities (a test's fake)
  // ignores the request.

  // Goes one step forward in the history, when there is one. Not waited for.
  virtual void goForward() {}
  // The page zoom: 1.0 is 100 %.
  virtual double zoomLevel() const { return 1.0; }
  virtual void setZoomLevel(double) {}
  // Evaluates `source` in a script world of its own, named `world`, apart from the page's
  // scripts: the page sees only what it does to the document. Completes as evaluateJavascript
  // does; a view without script worlds fails.
  virtual void evaluateIsolatedJavascript(
      const std::string& /*source*/, const std::string& /*world*/,
      std::function<void(Result<std::optional<std::string>>)> done) {
    done(Error::generic("No script worlds here"));
  }
  // Find in page, case-insensitive and wrapping round: `find` highlights the matches of `text`
  // and selects the first, `findNext`/`findPrevious` move the selection, `finishFind` takes
  // the highlights off. Each search and step tells the find listener the number of matches
  // (0: none). One listener.
  virtual void find(const std::string& /*text*/) {}
  virtual void findNext() {}
  virtual void findPrevious() {}
  virtual void finishFind() {}
  // The text the last search was for; empty when there was none.
  virtual std::string findText() const { return {}; }
  virtual void setFindListener(std::function<void(unsigned matches)>) {}
  // Opens the system's print dialog for the page, on a later turn of the loop.
  virtual void print() {}
};

using WebViewControllerPtr = std::shared_ptr<WebViewController>;

enum class NavigationDecision { Allow, Cancel };

// The origin of a URL (scheme, host, port) as text; for a blob: URL, that of the document that
// made it. Empty when there is none.
std::string urlOrigin(const std::string& url);

// Whether a new window's request may load in the view in its place, over the page at `shown`
// (nullopt: none yet). Whatever the screen answers, never a script, a local file, a blank page or
// a document a page made, unless the page on screen made it itself (a blob: of its own origin):
// loaded over the page on screen, they would run or show as that page, whichever frame asked.
bool mayReplaceThePage(const std::string& url, const std::optional<std::string>& shown);

// Whether a link's menu offers "Open Link in Browser": only a web page (http or https, with a
// host) is the browser's to open; a file: link would go to the file's default application and a
// custom scheme to its handler, under a label that promises the browser.
bool isBrowserLink(const std::string& url);

struct NavigationAction {
  std::optional<std::string> url;  // the request's URL text, absent when the request has none
  bool userGesture = false;        // a click or key press started it
  // A page (of any frame) asked for a new window: a link with a target, window.open. There is
  // never a second window; an allowed request loads in this view, over the page on screen.
  bool newWindow = false;
  // The origins of the frames a person pressed, clicked or typed in over the last few seconds,
  // oldest first ("null" for a frame of no origin); empty when none is known. Unlike
  // `userGesture`, it says where the person acted: a frame of another site, say.
  std::vector<std::string> recentInputOrigins;
};

// Why a page could not be loaded, as a person would be told.
enum class LoadFailureKind {
  HostNotFound,          // the host name does not resolve
  Unreachable,           // nothing answered: refused, no route, timed out
  CertificateUntrusted,  // the site's certificate is not trusted
  ConnectionLost,        // the connection broke off during the load
  Other,
};

struct LoadFailure {
  std::string url;  // the address that failed
  LoadFailureKind kind = LoadFailureKind::Other;
};

// Why the process that showed the page ended, when the engine tells.
enum class PageEndReason {
  Crashed,      // it crashed or was killed from outside
  MemoryLimit,  // the engine ended it for using more memory than it may
  Ended,        // something asked the engine to end it
};

// Answers a navigation decision. Calling it more than once has no effect; dropping it without a
// call leaves the decision unanswered (the engine then goes on as it does by default).
using NavigationAnswer = std::function<void(NavigationDecision)>;

// What a site asks to use.
enum class PermissionKind {
  Notifications,  // show notifications on the desktop
  Location,       // the device's location
  Camera,
  Microphone,
  CameraAndMicrophone,  // both in one request
  ScreenSharing,        // a picture of the screen or a window
  ClipboardRead,        // read what was copied
  DeviceList,           // the names of the cameras and microphones
  PointerLock,          // hide and capture the mouse pointer
  ProtectedMedia,       // a media key system (the request's detail names it)
  StorageAccess,        // another site's cookies inside this one (the detail names that site)
};

enum class PermissionDecision { Allow, Block };

struct PermissionRequest {
  // The origin of the page shown ("https://host:port"); empty when the page has none of its own.
  std::string origin;
  PermissionKind kind = PermissionKind::Notifications;
  std::string detail;  // see PermissionKind; empty for most kinds
  // False when this machine cannot give what is asked: no camera, no location service.
  bool available = true;
  // False when the page only wants to know the state (the Permissions API): answer only with
  // what is already decided, and drop the answer uncalled when nothing is.
  bool mayAsk = true;
};

// Answers a permission request. Only the first call counts; dropping it without a call refuses
// (or, for a request that may not ask, says that nothing is decided yet).
using PermissionAnswer = std::function<void(PermissionDecision)>;

// The events the web view delivers. Every handler is optional.
struct WebViewHandlers {
  std::function<void(WebViewControllerPtr)> onCreated;
  std::function<void(WebViewControllerPtr, std::optional<std::string> url)> onLoadStart;
  std::function<void(WebViewControllerPtr, std::optional<std::string> url)> onLoadStop;
  // A whole percentage from 0 to 100; 100 exactly when the load has finished.
  std::function<void(WebViewControllerPtr, int percent)> onProgress;
  // A main-frame response with status 400 or more.
  std::function<void(WebViewControllerPtr, std::string requestUrl, int status)> onHttpError;
  std::function<void(WebViewControllerPtr, std::string message)> onConsoleMessage;
  // A failed load. The engine's "cannot show this URI" and "unknown protocol" errors are of kind
  // UnknownUrlScheme, with the description "net::ERR_UNKNOWN_URL_SCHEME".
  std::function<void(WebViewControllerPtr, std::string requestUrl, Error error)> onLoadError;
  std::function<void(WebViewControllerPtr, NavigationAction, NavigationAnswer)> onNavigation;
  // The main frame began to show a new page: from here on the view draws that page.
  std::function<void(WebViewControllerPtr, std::optional<std::string> url)> onLoadCommitted;
  // A main-frame load failed for a reason a person should be told of (not for a cancelled load
  // nor for a scheme the engine cannot show, which onLoadError reports). Comes after onLoadError.
  std::function<void(WebViewControllerPtr, LoadFailure)> onMainFrameFailure;
  // A site asks for a permission, or only what it would get (mayAsk false). Without a handler
  // every request is refused and queries get the engine's own answer.
  std::function<void(WebViewControllerPtr, PermissionRequest, PermissionAnswer)>
      onPermissionRequest;
  // The person chose "Open Link in Browser" in a link's menu (offered only with a handler).
  std::function<void(WebViewControllerPtr, std::string url)> onOpenLinkInBrowser;
  // The page's process ended: the view shows nothing live until the next load or reload.
  std::function<void(WebViewControllerPtr, PageEndReason)> onPageEnded;
  // The page stopped answering (false), as when a script never returns, or answers again (true).
  // A load, reload or step in the history asked of a page that does not answer ends its process
  // first (not reported as an end): the stuck process would never get to it.
  std::function<void(WebViewControllerPtr, bool responsive)> onResponsiveChanged;
};

}  // namespace tavrin
