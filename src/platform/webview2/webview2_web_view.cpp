#include "platform/webview2/webview2_web_view.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <WebView2.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "platform/webview2/com.h"
#include "platform/windows/windows_strings.h"

namespace tavrin::webview2 {
namespace {

using windows::narrow;
using windows::widen;

// A handler object the engine calls back; `fn` does the work.
template <typename Interface, typename... Args>
class Callback final : public ComObject<Interface> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> fn)
      : ComObject<Interface>(iidOf()), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  static REFIID iidOf();
  std::function<HRESULT(Args...)> fn_;
};

using NavigationStartingHandler =
    Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
             ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowHandler = Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2NewWindowRequestedEventArgs*>;
using ContentLoadingHandler = Callback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                                       ICoreWebView2ContentLoadingEventArgs*>;
using NavigationCompletedHandler =
    Callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
             ICoreWebView2NavigationCompletedEventArgs*>;
using ProcessFailedHandler = Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                      ICoreWebView2ProcessFailedEventArgs*>;
using AcceleratorKeyHandler =
    Callback<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
             ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using MoveFocusHandler =
    Callback<ICoreWebView2MoveFocusRequestedEventHandler, ICoreWebView2Controller*,
             ICoreWebView2MoveFocusRequestedEventArgs*>;
using HistoryChangedHandler =
    Callback<ICoreWebView2HistoryChangedEventHandler, ICoreWebView2*, IUnknown*>;
using ScriptHandler = Callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using PermissionHandler = Callback<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2PermissionRequestedEventArgs*>;
using DevToolsHandler =
    Callback<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, HRESULT, LPCWSTR>;
using ContextMenuHandler = Callback<ICoreWebView2ContextMenuRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2ContextMenuRequestedEventArgs*>;
using MenuItemHandler =
    Callback<ICoreWebView2CustomItemSelectedEventHandler, ICoreWebView2ContextMenuItem*, IUnknown*>;
using NotificationHandler = Callback<ICoreWebView2NotificationReceivedEventHandler, ICoreWebView2*,
                                     ICoreWebView2NotificationReceivedEventArgs*>;
using NotificationCloseHandler = Callback<ICoreWebView2NotificationCloseRequestedEventHandler,
                                          ICoreWebView2Notification*, IUnknown*>;
using ZoomChangedHandler =
    Callback<ICoreWebView2ZoomFactorChangedEventHandler, ICoreWebView2Controller*, IUnknown*>;

template <>
REFIID NavigationStartingHandler::iidOf() {
  return IID_ICoreWebView2NavigationStartingEventHandler;
}
template <>
REFIID NewWindowHandler::iidOf() {
  return IID_ICoreWebView2NewWindowRequestedEventHandler;
}
template <>
REFIID ContentLoadingHandler::iidOf() {
  return IID_ICoreWebView2ContentLoadingEventHandler;
}
template <>
REFIID NavigationCompletedHandler::iidOf() {
  return IID_ICoreWebView2NavigationCompletedEventHandler;
}
template <>
REFIID HistoryChangedHandler::iidOf() {
  return IID_ICoreWebView2HistoryChangedEventHandler;
}
template <>
REFIID ScriptHandler::iidOf() {
  return IID_ICoreWebView2ExecuteScriptCompletedHandler;
}
template <>
REFIID AcceleratorKeyHandler::iidOf() {
  return IID_ICoreWebView2AcceleratorKeyPressedEventHandler;
}
template <>
REFIID MoveFocusHandler::iidOf() {
  return IID_ICoreWebView2MoveFocusRequestedEventHandler;
}
template <>
REFIID ProcessFailedHandler::iidOf() {
  return IID_ICoreWebView2ProcessFailedEventHandler;
}
template <>
REFIID PermissionHandler::iidOf() {
  return IID_ICoreWebView2PermissionRequestedEventHandler;
}
template <>
REFIID DevToolsHandler::iidOf() {
  return IID_ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
}
template <>
REFIID ContextMenuHandler::iidOf() {
  return IID_ICoreWebView2ContextMenuRequestedEventHandler;
}
template <>
REFIID MenuItemHandler::iidOf() {
  return IID_ICoreWebView2CustomItemSelectedEventHandler;
}
template <>
REFIID NotificationHandler::iidOf() {
  return IID_ICoreWebView2NotificationReceivedEventHandler;
}
template <>
REFIID NotificationCloseHandler::iidOf() {
  return IID_ICoreWebView2NotificationCloseRequestedEventHandler;
}
template <>
REFIID ZoomChangedHandler::iidOf() {
  return IID_ICoreWebView2ZoomFactorChangedEventHandler;
}

// Text the engine allocated, taken over and freed.
std::optional<std::string> takeText(LPWSTR text) {
  std::optional<std::string> out;
  if (text != nullptr && text[0] != L'\0') out = narrow(text);
  ::CoTaskMemFree(text);
  return out;
}

// Whether the engine shows documents of this URL's scheme itself. It has no error of its own for
// the others (the navigation just fails), so the scheme tells.
bool engineShows(const std::string& url) {
  const std::optional<UrlParts> parts = splitUrl(url);
  if (!parts) return true;
  for (const char* scheme : {"http", "https", "file", "data", "about", "blob", "javascript"}) {
    if (parts->scheme == scheme) return true;
  }
  return false;
}

// What a failed load is, for onLoadError.
std::string describe(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
      return "The certificate is for another host";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
      return "The certificate has expired";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
      return "The client certificate has errors";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
      return "The certificate has been revoked";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return "The certificate is not trusted";
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return "The server cannot be reached";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return "The connection timed out";
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "The server's response is not valid";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return "The connection was reset";
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return "The connection to the network was lost";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return "Unable to connect to the server";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return "The host name could not be resolved";
    case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED:
      return "The redirection failed";
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
      return "The server asks for credentials";
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
      return "The proxy asks for credentials";
    default:
      return "The page could not be loaded";
  }
}

// What a person is told of a failed main-frame load.
LoadFailureKind classify(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return LoadFailureKind::HostNotFound;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return LoadFailureKind::Unreachable;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadFailureKind::CertificateUntrusted;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return LoadFailureKind::ConnectionLost;
    default:
      return LoadFailureKind::Other;
  }
}

// A script's result as the engine gives it, JSON, as text: a string without its quotes, null
// (also what undefined becomes) as nullopt, anything else as its JSON text.
Result<std::optional<std::string>> scriptResult(const std::wstring& json) {
  if (json.empty() || json == L"null") return std::optional<std::string>();
  if (json.front() != L'"') return std::optional<std::string>(narrow(json));
  std::wstring text;
  for (size_t i = 1; i < json.size(); ++i) {
    const wchar_t c = json[i];
    if (c == L'"') return std::optional<std::string>(narrow(text));
    if (c != L'\\') {
      text += c;
      continue;
    }
    if (++i == json.size()) break;
    switch (json[i]) {
      case L'b':
        text += L'\b';
        break;
      case L'f':
        text += L'\f';
        break;
      case L'n':
        text += L'\n';
        break;
      case L'r':
        text += L'\r';
        break;
      case L't':
        text += L'\t';
        break;
      case L'u': {
        if (i + 4 >= json.size()) break;
        unsigned unit = 0;
        for (size_t k = i + 1; k <= i + 4; ++k) {
          const wchar_t h = json[k];
          const int digit = h >= L'0' && h <= L'9'   ? h - L'0'
                            : h >= L'a' && h <= L'f' ? h - L'a' + 10
                            : h >= L'A' && h <= L'F' ? h - L'A' + 10
                                                     : -1;
          if (digit < 0) return Error::generic("The script's result is not valid JSON");
          unit = unit * 16 + static_cast<unsigned>(digit);
        }
        // A lone surrogate stays one; narrow() makes it U+FFFD.
        text += static_cast<wchar_t>(unit);
        i += 4;
        break;
      }
      default:  // \" \\ \/
        text += json[i];
        break;
    }
  }
  return Error::generic("The script's result is not valid JSON");
}

// What the screens are asked about; nullopt for a kind the engine's own answer settles.
std::optional<PermissionKind> permissionKindOf(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return PermissionKind::Microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return PermissionKind::Camera;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      return PermissionKind::Location;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      return PermissionKind::Notifications;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
      return PermissionKind::ClipboardRead;
    default:
      return std::nullopt;
  }
}

// The answer to a kind nobody is asked about. A page's several downloads and its media playing
// by itself are allowed, as on Linux, where the engine asks about neither; the rest (sensors,
// local files and fonts, MIDI, window placement) have no question of ours and are refused.
COREWEBVIEW2_PERMISSION_STATE fixedAnswer(COREWEBVIEW2_PERMISSION_KIND kind) {
  return kind == COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS ||
                 kind == COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY
             ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
             : COREWEBVIEW2_PERMISSION_STATE_DENY;
}

// The origin a permission is kept for: "https://host" or "https://host:port" off the default
// port; empty for a page without an origin of its own.
std::string originOf(const std::optional<std::string>& url) {
  const std::optional<UrlParts> parts = url ? splitUrl(*url) : std::nullopt;
  if (!parts || !parts->host || parts->host->empty() ||
      (parts->scheme != "http" && parts->scheme != "https")) {
    return {};
  }
  std::string origin = parts->scheme + "://" + *parts->host;
  const int standard = parts->scheme == "https" ? 443 : 80;
  if (parts->port && *parts->port != standard) origin += ":" + std::to_string(*parts->port);
  return origin;
}

// A permission request the screens answer, possibly later: the engine waits (its deferral) for
// the first answer; one never given refuses.
class PendingPermission {
 public:
  explicit PendingPermission(ICoreWebView2PermissionRequestedEventArgs* args) : args_(args) {
    if (FAILED(args_->GetDeferral(deferral_.out()))) deferral_.reset();
  }
  ~PendingPermission() { answer(PermissionDecision::Block); }
  PendingPermission(const PendingPermission&) = delete;
  PendingPermission& operator=(const PendingPermission&) = delete;

  void answer(PermissionDecision decision) {
    if (args_.get() == nullptr) return;
    args_->put_State(decision == PermissionDecision::Allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                           : COREWEBVIEW2_PERMISSION_STATE_DENY);
    args_.reset();
    if (Ref<ICoreWebView2Deferral> deferral = std::move(deferral_); deferral.get() != nullptr) {
      deferral->Complete();
    }
  }

 private:
  Ref<ICoreWebView2PermissionRequestedEventArgs> args_;
  Ref<ICoreWebView2Deferral> deferral_;
};

// The engine's own keys for what an app of one site has no place for: new windows and tabs,
// saving or opening files, the page's source, developer tools, history, downloads and
// favourites, caret browsing, clearing the browsing data. Find, print, reload, zoom and the
// history keys stay (ours or the engine's).
struct BrowserKey {
  UINT virtualKey;
  bool ctrl;
  bool shift;
};
constexpr BrowserKey kKeysOffInAnApp[] = {
    {'N', true, false},
    {'N', true, true},
    {'T', true, false},
    {'T', true, true},
    {'S', true, false},
    {'O', true, false},
    {'U', true, false},
    {VK_F12, false, false},
    {'I', true, true},
    {'J', true, true},
    {'C', true, true},
    {'H', true, false},
    {'J', true, false},
    {'D', true, false},
    {'O', true, true},
    {'B', true, true},
    {VK_DELETE, true, true},
    {VK_F7, false, false},
    {VK_BROWSER_SEARCH, false, false},
    {VK_BROWSER_FAVORITES, false, false},
};

bool isKeyOffInAnApp(const KeyPress& press) {
  if (press.alt || press.win) return false;
  for (const BrowserKey& key : kKeysOffInAnApp) {
    if (key.virtualKey == press.virtualKey && key.ctrl == press.ctrl && key.shift == press.shift)
      return true;
  }
  return false;
}

// The context menu's items that open what an app of one site has no place for: a second window,
// the developer tools, the page's source, saving the page, the system's share sheet, a capture
// tool. The engine names items by their English labels in lower camel case.
constexpr const wchar_t* kMenuItemsOffInAnApp[] = {
    L"openLinkInNewWindow", L"openLinkInNewTab", L"inspectElement", L"viewPageSource",
    L"viewFrameSource",     L"saveAs",           L"share",          L"webCapture",
};
constexpr wchar_t kNewWindowItem[] = L"openLinkInNewWindow";

bool isMenuItemOffInAnApp(const std::wstring& name) {
  for (const wchar_t* off : kMenuItemsOffInAnApp) {
    if (name == off) return true;
  }
  return false;
}

std::optional<std::string> linkOf(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  Ref<ICoreWebView2ContextMenuTarget> target;
  BOOL hasLink = FALSE;
  if (FAILED(args->get_ContextMenuTarget(target.out())) || target.get() == nullptr ||
      FAILED(target->get_HasLinkUri(&hasLink)) || hasLink == FALSE) {
    return std::nullopt;
  }
  LPWSTR uri = nullptr;
  if (FAILED(target->get_LinkUri(&uri))) return std::nullopt;
  return takeText(uri);
}

std::wstring takeWideText(LPWSTR text) {
  std::wstring out = text != nullptr ? text : L"";
  ::CoTaskMemFree(text);
  return out;
}

// The engine's notification, handled by us: its close request is unsubscribed when it goes.
class EngineNotification final : public PageNotification {
 public:
  explicit EngineNotification(ICoreWebView2Notification* notification)
      : notification_(notification) {}
  ~EngineNotification() override {
    if (subscribed_) notification_->remove_CloseRequested(closeToken_);
  }
  EngineNotification(const EngineNotification&) = delete;
  EngineNotification& operator=(const EngineNotification&) = delete;

  std::wstring title() const override {
    LPWSTR text = nullptr;
    return SUCCEEDED(notification_->get_Title(&text)) ? takeWideText(text) : std::wstring();
  }
  std::wstring body() const override {
    LPWSTR text = nullptr;
    return SUCCEEDED(notification_->get_Body(&text)) ? takeWideText(text) : std::wstring();
  }
  void reportShown() override { notification_->ReportShown(); }
  void reportClicked() override { notification_->ReportClicked(); }
  void reportClosed() override { notification_->ReportClosed(); }
  void setCloseListener(std::function<void()> listener) override {
    if (subscribed_) notification_->remove_CloseRequested(closeToken_);
    auto* handler =
        new NotificationCloseHandler([listener = std::move(listener), called = false](
                                         ICoreWebView2Notification*, IUnknown*) mutable -> HRESULT {
          if (!called && listener) {
            called = true;
            listener();
          }
          return S_OK;
        });
    subscribed_ = SUCCEEDED(notification_->add_CloseRequested(handler, &closeToken_));
    handler->Release();
  }

 private:
  Ref<ICoreWebView2Notification> notification_;
  EventRegistrationToken closeToken_{};
  bool subscribed_ = false;
};

// Progress steps, the engine giving none: the navigation has started, the new page shows.
constexpr int kStartedPercent = 10;
constexpr int kCommittedPercent = 60;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The adapter's state, shared with the event handlers and, weakly, with the controller.

class WebView2WebView::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(ICoreWebView2Controller* controller, Loop& loop, WebViewHandlers handlers)
      : host_(controller), loop_(loop), handlers_(std::move(handlers)) {
    host_->get_CoreWebView2(view_.out());
  }

  void start();
  void stop();

  ICoreWebView2* view() const { return view_.get(); }
  ICoreWebView2Controller* host() const { return host_.get(); }
  // The engine's browser process has exited: the controller and its view are dead (and let go).
  bool browserGone() const { return gone_; }
  void setBrowserExitedListener(std::function<void()> listener) {
    exitedListener_ = std::move(listener);
  }
  void setRemake(Remake remake) { remake_ = std::move(remake); }
  // Back in a view made anew after the browser process exited: the page that was shown, or the
  // one last asked for when none was.
  void bringBack() {
    if (!gone_) return;
    pending_ = shown_ ? shown_ : lastAsked_;
    remake();
  }
  double zoom() {
    double factor = zoom_;
    if (!gone_ && SUCCEEDED(host_->get_ZoomFactor(&factor))) zoom_ = factor;
    return zoom_;
  }
  void setZoom(double level) {
    zoom_ = level;
    if (!gone_) host_->put_ZoomFactor(level);
  }
  WebViewControllerPtr controller() const { return controller_; }
  void setBackForwardListener(std::function<void()> listener) {
    backForwardListener_ = std::move(listener);
  }
  void setKeyListener(KeyListener listener) { keyListener_ = std::move(listener); }
  void setFocusLeavingListener(std::function<void(bool)> listener) {
    focusLeaving_ = std::move(listener);
  }
  void setNotificationListener(NotificationListener listener) {
    notificationListener_ = std::move(listener);
  }
  void navigate(const std::string& url) {
    lastAsked_ = url;
    if (gone_) {
      // The last one asked for while the view is made anew is loaded in it.
      pending_ = url;
      remake();
      return;
    }
    if (view_.get() != nullptr) view_->Navigate(widen(url).c_str());
  }

 private:
  struct Held;
  struct InEvent {
    bool answered = false;
    NavigationDecision decision = NavigationDecision::Allow;
  };

  HRESULT onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT onFrameNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT onNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT onContentLoading(ICoreWebView2ContentLoadingEventArgs* args);
  HRESULT onNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT onKey(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  HRESULT onPermission(ICoreWebView2PermissionRequestedEventArgs* args);
  HRESULT onContextMenu(ICoreWebView2ContextMenuRequestedEventArgs* args);
  HRESULT onNotification(ICoreWebView2NotificationReceivedEventArgs* args);
  // A command item of our own for the context menu; empty where the runtime cannot make one.
  Ref<ICoreWebView2ContextMenuItem> makeMenuItem(const wchar_t* label);
  // Runs a script of nothing in the page: it completes once the page answers again.
  void probeResponsive();
  void subscribe();
  void unsubscribe();
  // The browser process exited: lets go of the dead controller and view, ends a load under way.
  void browserExited();
  // Asks for the view anew, unless that is under way; `attach` or a failure answers.
  void remake();
  void attach(ICoreWebView2Controller* controller);

  // Asks the screens; yields the answer given during the call, nothing when it is still held.
  // A frame's navigation cannot be started again from here: a late answer about one is dropped.
  std::optional<NavigationDecision> ask(std::optional<std::string> url, bool gesture,
                                        bool newWindow, bool frame = false);
  // An allowed request that has to be made anew: a held navigation starts again unless another
  // has started since; a new window's request loads here when it may replace the page.
  void allowed(const std::optional<std::string>& url, bool newWindow, uint64_t asked);
  void beginLoad(uint64_t navigationId, std::optional<std::string> url);
  void reportProgress(int percent);
  std::optional<std::string> source() const;
  // Calls a handler, unless the adapter has gone (an earlier handler may have ended it).
  template <typename Handler, typename... Args>
  void emit(const Handler& handler, Args&&... args) {
    if (alive_ && handler) handler(controller_, std::forward<Args>(args)...);
  }

  Ref<ICoreWebView2Controller> host_;
  Ref<ICoreWebView2> view_;
  Loop& loop_;
  WebViewHandlers handlers_;
  WebViewControllerPtr controller_;
  std::function<void()> backForwardListener_;
  KeyListener keyListener_;
  std::function<void(bool forward)> focusLeaving_;
  NotificationListener notificationListener_;

  EventRegistrationToken startingToken_{};
  EventRegistrationToken frameStartingToken_{};
  EventRegistrationToken newWindowToken_{};
  EventRegistrationToken contentToken_{};
  EventRegistrationToken completedToken_{};
  EventRegistrationToken historyToken_{};
  EventRegistrationToken processToken_{};
  EventRegistrationToken keyToken_{};
  EventRegistrationToken moveFocusToken_{};
  EventRegistrationToken permissionToken_{};
  EventRegistrationToken menuToken_{};
  Ref<ICoreWebView2_11> menuView_;  // the view's version with the context menu, when it has one
  EventRegistrationToken notificationToken_{};
  Ref<ICoreWebView2_24> notificationView_;  // the version with web notifications, when it has one
  EventRegistrationToken zoomToken_{};
  bool unresponsive_ = false;  // told the screens the page does not answer
  bool subscribed_ = false;
  bool alive_ = true;  // until the adapter goes

  // After the browser process exited (see the header).
  bool gone_ = false;
  bool remaking_ = false;
  Remake remake_;
  std::function<void()> exitedListener_;
  std::optional<std::string> pending_;    // loaded once the view is made anew
  std::optional<std::string> shown_;      // the page on screen, as last known
  std::optional<std::string> lastAsked_;  // the address last loaded through the controller
  double zoom_ = 1.0;                     // the zoom factor, as last set or known

  // The address an allowed request is loading in place of the one asked about: its navigation
  // goes through without asking again.
  std::optional<std::string> approvedUrl_;
  uint64_t asked_ = 0;  // navigations asked about so far
  // The load under way, the one the screens were told had started.
  std::optional<uint64_t> loadId_;
  std::optional<std::string> loadUrl_;
  int lastPercent_ = -1;
};

// A navigation decision the screens hold. Only the first answer counts; one given while the
// engine's event runs is applied there; a later allow starts the request again; one never given
// allows when the last copy of the answer goes away.
struct WebView2WebView::Core::Held {
  Held(std::weak_ptr<Core> c, std::optional<std::string> u, bool nw, bool f, uint64_t a, InEvent* e)
      : core(std::move(c)), url(std::move(u)), newWindow(nw), frame(f), asked(a), event(e) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { answer(NavigationDecision::Allow); }

  void answer(NavigationDecision choice) {
    if (answered) return;
    answered = true;
    if (event != nullptr) {
      event->answered = true;
      event->decision = choice;
      return;
    }
    auto c = core.lock();
    if (c && !frame && choice == NavigationDecision::Allow) c->allowed(url, newWindow, asked);
  }

  std::weak_ptr<Core> core;
  std::optional<std::string> url;
  bool newWindow;
  bool frame;
  uint64_t asked;
  InEvent* event;  // the running event's, until it returns
  bool answered = false;
};

namespace {

class Controller final : public WebViewController {
 public:
  Controller(std::weak_ptr<WebView2WebView::Core> core, Loop& loop)
      : core_(std::move(core)), loop_(loop) {}

  void loadUrl(const std::string& url) override;
  void goBack() override;
  void goForward() override;
  void reload(bool bypassCache) override;
  void canGoBack(std::function<void(Result<bool>)> done) override;
  void evaluateJavascript(const std::string& source,
                          std::function<void(Result<std::optional<std::string>>)> done) override;
  // The engine has no script worlds. The one isolated script (the home page's placement
  // script) matters more than its isolation from the home site's own scripts: it runs in the
  // page's world, in a block of its own so that its names stay its own and it may run again.
  void evaluateIsolatedJavascript(
      const std::string& source, const std::string& /*world*/,
      std::function<void(Result<std::optional<std::string>>)> done) override {
    evaluateJavascript("{\n" + source + "\n}", std::move(done));
  }
  void setBackForwardChangedListener(std::function<void()> listener) override;
  double zoomLevel() const override;
  void setZoomLevel(double level) override;

 private:
  std::weak_ptr<WebView2WebView::Core> core_;
  Loop& loop_;
};

}  // namespace

void WebView2WebView::Core::start() {
  controller_ = std::make_shared<Controller>(weak_from_this(), loop_);
  subscribe();
  loop_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self) self->emit(self->handlers_.onCreated);
  });
}

void WebView2WebView::Core::subscribe() {
  if (view_.get() != nullptr) {
    const std::weak_ptr<Core> weak = weak_from_this();
    // Each handler reaches the adapter only while it lives; the engine may keep the handler
    // object a little longer than the subscription.
    const auto subscribe = [&weak](auto* handlerType, auto method, auto subscribeFn,
                                   EventRegistrationToken* token) {
      using Handler = std::remove_pointer_t<decltype(handlerType)>;
      auto* handler = new Handler([weak, method](ICoreWebView2*, auto* args) -> HRESULT {
        auto self = weak.lock();
        return self ? ((*self).*method)(args) : S_OK;
      });
      subscribeFn(handler, token);
      handler->Release();
    };
    ICoreWebView2* v = view_.get();
    subscribe(
        static_cast<NavigationStartingHandler*>(nullptr), &Core::onNavigationStarting,
        [v](auto* h, auto* t) { v->add_NavigationStarting(h, t); }, &startingToken_);
    subscribe(
        static_cast<NavigationStartingHandler*>(nullptr), &Core::onFrameNavigationStarting,
        [v](auto* h, auto* t) { v->add_FrameNavigationStarting(h, t); }, &frameStartingToken_);
    subscribe(
        static_cast<NewWindowHandler*>(nullptr), &Core::onNewWindow,
        [v](auto* h, auto* t) { v->add_NewWindowRequested(h, t); }, &newWindowToken_);
    subscribe(
        static_cast<ContentLoadingHandler*>(nullptr), &Core::onContentLoading,
        [v](auto* h, auto* t) { v->add_ContentLoading(h, t); }, &contentToken_);
    subscribe(
        static_cast<NavigationCompletedHandler*>(nullptr), &Core::onNavigationCompleted,
        [v](auto* h, auto* t) { v->add_NavigationCompleted(h, t); }, &completedToken_);
    auto* history = new HistoryChangedHandler([weak](ICoreWebView2*, IUnknown*) -> HRESULT {
      auto self = weak.lock();
      if (!self || !self->alive_) return S_OK;
      // A page's own history entry (pushState) changes the address without a navigation.
      if (std::optional<std::string> url = self->source()) self->shown_ = std::move(url);
      if (self->backForwardListener_) self->backForwardListener_();
      return S_OK;
    });
    v->add_HistoryChanged(history, &historyToken_);
    subscribe(
        static_cast<ProcessFailedHandler*>(nullptr), &Core::onProcessFailed,
        [v](auto* h, auto* t) { v->add_ProcessFailed(h, t); }, &processToken_);
    subscribe(
        static_cast<PermissionHandler*>(nullptr), &Core::onPermission,
        [v](auto* h, auto* t) { v->add_PermissionRequested(h, t); }, &permissionToken_);
    // Key presses come from the controller: its own window has the keyboard, not the page's.
    auto* keys = new AcceleratorKeyHandler(
        [weak](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
          auto self = weak.lock();
          return self ? self->onKey(args) : S_OK;
        });
    if (SUCCEEDED(
            v->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(menuView_.out()))) &&
        menuView_.get() != nullptr) {
      ICoreWebView2_11* v11 = menuView_.get();
      subscribe(
          static_cast<ContextMenuHandler*>(nullptr), &Core::onContextMenu,
          [v11](auto* h, auto* t) { v11->add_ContextMenuRequested(h, t); }, &menuToken_);
    } else {
      menuView_.reset();
    }
    if (SUCCEEDED(v->QueryInterface(IID_ICoreWebView2_24,
                                    reinterpret_cast<void**>(notificationView_.out()))) &&
        notificationView_.get() != nullptr) {
      ICoreWebView2_24* v24 = notificationView_.get();
      subscribe(
          static_cast<NotificationHandler*>(nullptr), &Core::onNotification,
          [v24](auto* h, auto* t) { v24->add_NotificationReceived(h, t); }, &notificationToken_);
    } else {
      notificationView_.reset();
    }
    host_->add_AcceleratorKeyPressed(keys, &keyToken_);
    keys->Release();
    auto* leaving = new MoveFocusHandler(
        [weak](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* args) {
          auto self = weak.lock();
          COREWEBVIEW2_MOVE_FOCUS_REASON reason{};
          if (!self || !self->alive_ || !self->focusLeaving_ || FAILED(args->get_Reason(&reason)) ||
              reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) {
            return S_OK;
          }
          args->put_Handled(TRUE);
          auto listener = self->focusLeaving_;
          listener(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT);
          return S_OK;
        });
    host_->add_MoveFocusRequested(leaving, &moveFocusToken_);
    leaving->Release();
    history->Release();
    // Zooming with Ctrl and the wheel is the engine's: the factor is kept for a view made anew.
    auto* zoomed = new ZoomChangedHandler([weak](ICoreWebView2Controller*, IUnknown*) -> HRESULT {
      if (auto self = weak.lock(); self && !self->gone_) self->zoom();
      return S_OK;
    });
    host_->add_ZoomFactorChanged(zoomed, &zoomToken_);
    zoomed->Release();
    subscribed_ = true;
  }
}

void WebView2WebView::Core::stop() {
  alive_ = false;
  unsubscribe();
}

void WebView2WebView::Core::unsubscribe() {
  if (!subscribed_) return;
  subscribed_ = false;
  view_->remove_NavigationStarting(startingToken_);
  view_->remove_FrameNavigationStarting(frameStartingToken_);
  view_->remove_NewWindowRequested(newWindowToken_);
  view_->remove_ContentLoading(contentToken_);
  view_->remove_NavigationCompleted(completedToken_);
  view_->remove_HistoryChanged(historyToken_);
  view_->remove_ProcessFailed(processToken_);
  view_->remove_PermissionRequested(permissionToken_);
  host_->remove_AcceleratorKeyPressed(keyToken_);
  host_->remove_MoveFocusRequested(moveFocusToken_);
  host_->remove_ZoomFactorChanged(zoomToken_);
  if (menuView_.get() != nullptr) menuView_->remove_ContextMenuRequested(menuToken_);
  menuView_.reset();
  if (notificationView_.get() != nullptr) {
    notificationView_->remove_NotificationReceived(notificationToken_);
  }
  notificationView_.reset();
}

std::optional<std::string> WebView2WebView::Core::source() const {
  LPWSTR uri = nullptr;
  if (gone_) return shown_;
  if (FAILED(view_->get_Source(&uri))) return std::nullopt;
  return takeText(uri);
}

std::optional<NavigationDecision> WebView2WebView::Core::ask(std::optional<std::string> url,
                                                             bool gesture, bool newWindow,
                                                             bool frame) {
  InEvent event;
  // Only the page's own navigations count as ones started since another was asked about.
  const uint64_t asked = frame ? asked_ : ++asked_;
  auto held = std::make_shared<Held>(weak_from_this(), url, newWindow, frame, asked, &event);
  emit(handlers_.onNavigation, NavigationAction{std::move(url), gesture, newWindow, {}},
       [held](NavigationDecision choice) { held->answer(choice); });
  // Dropped uncalled, the answer has allowed; still held, it answers later, without the event.
  std::weak_ptr<Held> still = held;
  held.reset();
  if (auto h = still.lock()) h->event = nullptr;
  if (!event.answered) return std::nullopt;
  return event.decision;
}

HRESULT WebView2WebView::Core::onNavigationStarting(
    ICoreWebView2NavigationStartingEventArgs* args) {
  auto self = shared_from_this();
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  std::optional<std::string> url = takeText(uri);
  BOOL gesture = FALSE;
  args->get_IsUserInitiated(&gesture);
  UINT64 id = 0;
  args->get_NavigationId(&id);

  if (approvedUrl_) {
    const bool approved = url == approvedUrl_;
    approvedUrl_.reset();
    if (approved) {
      ++asked_;
      beginLoad(id, std::move(url));
      return S_OK;
    }
  }
  const std::optional<NavigationDecision> decision = ask(url, gesture != FALSE, false);
  if (decision == NavigationDecision::Allow) {
    beginLoad(id, std::move(url));
  } else {
    // Refused, or not answered yet: the engine cannot wait, so the navigation stops here.
    args->put_Cancel(TRUE);
  }
  return S_OK;
}

// A frame's navigation is asked about as the page's are (a link of another scheme in a frame
// is one), but it is not the page's load: no load events, no progress.
HRESULT WebView2WebView::Core::onFrameNavigationStarting(
    ICoreWebView2NavigationStartingEventArgs* args) {
  auto self = shared_from_this();
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  BOOL gesture = FALSE;
  args->get_IsUserInitiated(&gesture);
  if (ask(takeText(uri), gesture != FALSE, false, true) != NavigationDecision::Allow) {
    args->put_Cancel(TRUE);
  }
  return S_OK;
}

// The page's process ended or stopped answering. The engine says so for other processes too (a
// frame's of another site, the GPU's, helpers'), which it recovers from by itself.
HRESULT WebView2WebView::Core::onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
  auto self = shared_from_this();
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    if (!unresponsive_) {
      unresponsive_ = true;
      emit(handlers_.onResponsiveChanged, false);
      probeResponsive();
    }
    return S_OK;
  }
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    return S_OK;
  }
  PageEndReason reason = PageEndReason::Crashed;
  Ref<ICoreWebView2ProcessFailedEventArgs2> detailed;
  COREWEBVIEW2_PROCESS_FAILED_REASON why{};
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2,
                                     reinterpret_cast<void**>(detailed.out()))) &&
      detailed.get() != nullptr && SUCCEEDED(detailed->get_Reason(&why))) {
    if (why == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY)
      reason = PageEndReason::MemoryLimit;
    if (why == COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED) reason = PageEndReason::Ended;
  }
  unresponsive_ = false;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) browserExited();
  // As after a page's crash: the notice, or a reload by itself, which makes the view anew.
  emit(handlers_.onPageEnded, reason);
  return S_OK;
}

void WebView2WebView::Core::browserExited() {
  if (gone_) return;
  logWarning("The web view's browser process exited; the view is made anew on the next load");
  // Unsubscribing is all that is asked of the dead objects before they are let go.
  unsubscribe();
  gone_ = true;
  view_.reset();
  host_.reset();
  approvedUrl_.reset();
  if (exitedListener_) {
    auto listener = exitedListener_;
    listener();
  }
  // A load under way ends here: no event of the dead view will end it.
  if (loadId_) {
    loadId_.reset();
    loadUrl_.reset();
    reportProgress(100);
    emit(handlers_.onLoadStop, shown_);
  }
}

void WebView2WebView::Core::remake() {
  if (!gone_ || remaking_ || !alive_) return;
  if (!remake_) {
    logWarning("The web view cannot be made anew here");
    return;
  }
  remaking_ = true;
  // On a later turn: never from inside an event of the dead view (a reload by itself is asked
  // for while its ProcessFailed runs).
  loop_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->alive_) return;
    auto remake = self->remake_;
    remake([weak](ICoreWebView2Controller* controller) {
      auto self = weak.lock();
      if (!self) return;
      self->remaking_ = false;
      // Not made: the notice stays, and the next load asks again.
      if (controller != nullptr && self->alive_ && self->gone_) self->attach(controller);
    });
  });
}

void WebView2WebView::Core::attach(ICoreWebView2Controller* controller) {
  host_ = Ref<ICoreWebView2Controller>(controller);
  host_->get_CoreWebView2(view_.out());
  gone_ = false;
  loadId_.reset();
  loadUrl_.reset();
  lastPercent_ = -1;
  subscribe();
  host_->put_ZoomFactor(zoom_);
  if (std::optional<std::string> url = std::exchange(pending_, std::nullopt)) navigate(*url);
  // The new view starts with no history.
  if (alive_ && backForwardListener_) backForwardListener_();
}

HRESULT WebView2WebView::Core::onKey(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  auto self = shared_from_this();
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  if (!alive_ || FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) {
    return S_OK;
  }
  // Alt held makes a "system" key.
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
      kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
    return S_OK;
  }
  const auto held = [](int vk) { return (::GetKeyState(vk) & 0x8000) != 0; };
  const KeyPress press{key, held(VK_CONTROL), held(VK_MENU), held(VK_SHIFT),
                       held(VK_LWIN) || held(VK_RWIN)};
  if (keyListener_ && keyListener_(press)) {
    args->put_Handled(TRUE);
    return S_OK;
  }
  if (!isKeyOffInAnApp(press)) return S_OK;
  // Only the engine is kept from it: a web app's own Ctrl+S or Ctrl+D still reaches the page.
  // A runtime too old for that loses the key altogether, which beats a second window.
  Ref<ICoreWebView2AcceleratorKeyPressedEventArgs2> args2;
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2AcceleratorKeyPressedEventArgs2,
                                     reinterpret_cast<void**>(args2.out()))) &&
      args2.get() != nullptr && SUCCEEDED(args2->put_IsBrowserAcceleratorKeyEnabled(FALSE))) {
    return S_OK;
  }
  args->put_Handled(TRUE);
  return S_OK;
}

HRESULT WebView2WebView::Core::onPermission(ICoreWebView2PermissionRequestedEventArgs* args) {
  auto self = shared_from_this();
  // The person's answers are kept by Tavrin alone: one deleted from its file is asked again.
  Ref<ICoreWebView2PermissionRequestedEventArgs3> args3;
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3,
                                     reinterpret_cast<void**>(args3.out()))) &&
      args3.get() != nullptr) {
    args3->put_SavesInProfile(FALSE);
  }
  COREWEBVIEW2_PERMISSION_KIND engineKind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  args->get_PermissionKind(&engineKind);
  const std::optional<PermissionKind> kind = permissionKindOf(engineKind);
  if (!kind || !alive_ || !handlers_.onPermissionRequest) {
    args->put_State(kind ? COREWEBVIEW2_PERMISSION_STATE_DENY : fixedAnswer(engineKind));
    return S_OK;
  }
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  PermissionRequest request;
  request.origin = originOf(takeText(uri));
  request.kind = *kind;
  auto pending = std::make_shared<PendingPermission>(args);
  emit(handlers_.onPermissionRequest, request,
       [pending](PermissionDecision decision) { pending->answer(decision); });
  return S_OK;
}

// A page's notification (only from a site allowed to show them: the engine asks first) goes to
// the listener, which shows it through the system; the engine shows its own only without one.
HRESULT WebView2WebView::Core::onNotification(ICoreWebView2NotificationReceivedEventArgs* args) {
  auto self = shared_from_this();
  if (!alive_ || !notificationListener_) return S_OK;
  Ref<ICoreWebView2Notification> notification;
  if (FAILED(args->get_Notification(notification.out())) || notification.get() == nullptr) {
    return S_OK;
  }
  // Handled before any report: the engine refuses reports about a notification it shows.
  if (FAILED(args->put_Handled(TRUE))) return S_OK;
  auto listener = notificationListener_;
  listener(std::make_shared<EngineNotification>(notification.get()));
  return S_OK;
}

// The engine's own menu, less what opens windows or tools; on a web link "Open Link in Browser"
// takes the place of the new window, as on Linux.
HRESULT WebView2WebView::Core::onContextMenu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  auto self = shared_from_this();
  Ref<ICoreWebView2ContextMenuItemCollection> items;
  if (FAILED(args->get_MenuItems(items.out())) || items.get() == nullptr) return S_OK;
  UINT32 count = 0;
  if (FAILED(items->get_Count(&count))) return S_OK;
  std::optional<UINT32> newWindowAt;
  for (UINT32 i = 0; i < count;) {
    Ref<ICoreWebView2ContextMenuItem> item;
    LPWSTR name = nullptr;
    if (FAILED(items->GetValueAtIndex(i, item.out())) || item.get() == nullptr ||
        FAILED(item->get_Name(&name))) {
      ++i;
      continue;
    }
    const std::wstring itemName = name != nullptr ? name : L"";
    ::CoTaskMemFree(name);
    if (!isMenuItemOffInAnApp(itemName) || FAILED(items->RemoveValueAtIndex(i))) {
      ++i;
      continue;
    }
    --count;
    if (itemName == kNewWindowItem && !newWindowAt) newWindowAt = i;
  }
  if (!alive_ || !handlers_.onOpenLinkInBrowser) return S_OK;
  const std::optional<std::string> link = linkOf(args);
  if (!link || !isBrowserLink(*link)) return S_OK;
  Ref<ICoreWebView2ContextMenuItem> open = makeMenuItem(L"Open Link in Browser");
  if (open.get() == nullptr) return S_OK;
  auto* chosen = new MenuItemHandler(
      [weak = weak_from_this(), url = *link](ICoreWebView2ContextMenuItem*, IUnknown*) -> HRESULT {
        if (auto core = weak.lock()) core->emit(core->handlers_.onOpenLinkInBrowser, url);
        return S_OK;
      });
  EventRegistrationToken token{};
  const HRESULT hr = open->add_CustomItemSelected(chosen, &token);
  chosen->Release();
  if (SUCCEEDED(hr)) items->InsertValueAtIndex(newWindowAt.value_or(0), open.get());
  return S_OK;
}

Ref<ICoreWebView2ContextMenuItem> WebView2WebView::Core::makeMenuItem(const wchar_t* label) {
  Ref<ICoreWebView2_2> view2;
  Ref<ICoreWebView2Environment> environment;
  Ref<ICoreWebView2Environment9> environment9;
  Ref<ICoreWebView2ContextMenuItem> item;
  if (FAILED(view_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(view2.out()))) ||
      view2.get() == nullptr || FAILED(view2->get_Environment(environment.out())) ||
      environment.get() == nullptr ||
      FAILED(environment->QueryInterface(IID_ICoreWebView2Environment9,
                                         reinterpret_cast<void**>(environment9.out()))) ||
      environment9.get() == nullptr ||
      FAILED(environment9->CreateContextMenuItem(
          label, nullptr, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND, item.out()))) {
    item.reset();
  }
  return item;
}

void WebView2WebView::Core::probeResponsive() {
  auto* handler = new ScriptHandler([weak = weak_from_this()](HRESULT hr, LPCWSTR) -> HRESULT {
    auto self = weak.lock();
    // A script that failed says nothing of the page answering (its process may have ended).
    if (self && self->unresponsive_ && SUCCEEDED(hr)) {
      self->unresponsive_ = false;
      self->emit(self->handlers_.onResponsiveChanged, true);
    }
    return S_OK;
  });
  view_->ExecuteScript(L"0", handler);
  handler->Release();
}

HRESULT WebView2WebView::Core::onNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args) {
  auto self = shared_from_this();
  // Never a second window.
  args->put_Handled(TRUE);
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  std::optional<std::string> url = takeText(uri);
  BOOL gesture = FALSE;
  args->get_IsUserInitiated(&gesture);
  if (ask(url, gesture != FALSE, true) == NavigationDecision::Allow) {
    allowed(url, true, asked_);
  }
  return S_OK;
}

void WebView2WebView::Core::allowed(const std::optional<std::string>& url, bool newWindow,
                                    uint64_t asked) {
  if (!url) return;
  if (newWindow) {
    if (!mayReplaceThePage(*url, source())) return;
  } else if (asked != asked_) {
    // Another navigation has started since this one was asked about: it stands.
    return;
  }
  approvedUrl_ = url;
  navigate(*url);
}

void WebView2WebView::Core::beginLoad(uint64_t navigationId, std::optional<std::string> url) {
  // A redirect keeps its navigation's id: the same load goes on.
  if (loadId_ == navigationId) return;
  loadId_ = navigationId;
  loadUrl_ = url;
  lastPercent_ = -1;
  emit(handlers_.onLoadStart, url);
  reportProgress(kStartedPercent);
}

HRESULT WebView2WebView::Core::onContentLoading(ICoreWebView2ContentLoadingEventArgs* args) {
  auto self = shared_from_this();
  UINT64 id = 0;
  args->get_NavigationId(&id);
  BOOL errorPage = FALSE;
  args->get_IsErrorPage(&errorPage);
  // The engine's own error page is no page of the site: the failure is reported at the finish.
  if (loadId_ != id || errorPage) return S_OK;
  shown_ = source();
  emit(handlers_.onLoadCommitted, shown_);
  reportProgress(kCommittedPercent);
  return S_OK;
}

HRESULT WebView2WebView::Core::onNavigationCompleted(
    ICoreWebView2NavigationCompletedEventArgs* args) {
  auto self = shared_from_this();
  UINT64 id = 0;
  args->get_NavigationId(&id);
  // A navigation cancelled before it started, or one another took over, ends unseen.
  if (loadId_ != id) return S_OK;
  loadId_.reset();
  const std::string url = std::exchange(loadUrl_, std::nullopt).value_or("");
  BOOL success = FALSE;
  args->get_IsSuccess(&success);
  if (success) shown_ = source();
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  args->get_WebErrorStatus(&status);
  Ref<ICoreWebView2NavigationCompletedEventArgs2> withStatus;
  int httpStatus = 0;
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                                     reinterpret_cast<void**>(withStatus.out()))) &&
      withStatus.get() != nullptr) {
    withStatus->get_HttpStatusCode(&httpStatus);
  }

  if (httpStatus >= 400) emit(handlers_.onHttpError, url, httpStatus);
  // Not failures: stopped, or another navigation or a download took over.
  const bool stopped = status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED ||
                       status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
  if (!success && !stopped) {
    const bool unknownScheme = !engineShows(url);
    Error error = unknownScheme
                      ? Error{Error::Kind::UnknownUrlScheme, "net::ERR_UNKNOWN_URL_SCHEME"}
                      : Error::generic(describe(status));
    emit(handlers_.onLoadError, url, std::move(error));
    if (!unknownScheme) emit(handlers_.onMainFrameFailure, LoadFailure{url, classify(status)});
  }
  reportProgress(100);
  emit(handlers_.onLoadStop, source());
  return S_OK;
}

void WebView2WebView::Core::reportProgress(int percent) {
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  emit(handlers_.onProgress, percent);
}

// ---------------------------------------------------------------------------------------------

namespace {

void Controller::loadUrl(const std::string& url) {
  if (auto core = core_.lock()) core->navigate(url);
}

// The history went with a browser process that exited: the page that was shown comes back.
void Controller::goBack() {
  auto core = core_.lock();
  if (core && core->browserGone()) return core->bringBack();
  if (core && core->view() != nullptr) core->view()->GoBack();
}

void Controller::goForward() {
  auto core = core_.lock();
  if (core && core->browserGone()) return core->bringBack();
  if (core && core->view() != nullptr) core->view()->GoForward();
}

// The engine's own Reload uses the cache; one past it goes through the DevTools protocol, and
// falls back to a plain one when that cannot be asked.
void Controller::reload(bool bypassCache) {
  auto core = core_.lock();
  if (core && core->browserGone()) return core->bringBack();
  if (!core || core->view() == nullptr) return;
  if (bypassCache) {
    auto* handler = new DevToolsHandler([](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    const HRESULT hr = core->view()->CallDevToolsProtocolMethod(L"Page.reload",
                                                                L"{\"ignoreCache\":true}", handler);
    handler->Release();
    if (SUCCEEDED(hr)) return;
  }
  core->view()->Reload();
}

void Controller::canGoBack(std::function<void(Result<bool>)> done) {
  auto core = core_.lock();
  BOOL can = FALSE;
  // A view made anew has no history.
  const HRESULT hr = core && core->browserGone()       ? S_OK
                     : core && core->view() != nullptr ? core->view()->get_CanGoBack(&can)
                                                       : E_FAIL;
  loop_.post([done = std::move(done), hr, can] {
    if (FAILED(hr)) {
      done(Error::generic("The web view cannot say: " + windows::systemMessage(hr)));
    } else {
      done(can != FALSE);
    }
  });
}

void Controller::evaluateJavascript(const std::string& source,
                                    std::function<void(Result<std::optional<std::string>>)> done) {
  auto core = core_.lock();
  if (!core || core->view() == nullptr) {
    loop_.post([done = std::move(done)] { done(Error::generic("The web view is gone")); });
    return;
  }
  auto* handler = new ScriptHandler([weak = core_, done](HRESULT status, LPCWSTR json) -> HRESULT {
    if (weak.expired()) {
      done(Error::generic("The web view is gone"));
    } else if (FAILED(status)) {
      done(Error::generic("The script failed: " + windows::systemMessage(status)));
    } else {
      done(scriptResult(json != nullptr ? json : L"null"));
    }
    return S_OK;
  });
  const HRESULT hr = core->view()->ExecuteScript(widen(source).c_str(), handler);
  handler->Release();
  if (FAILED(hr)) {
    loop_.post([done = std::move(done), hr] {
      done(Error::generic("The script could not run: " + windows::systemMessage(hr)));
    });
  }
}

void Controller::setBackForwardChangedListener(std::function<void()> listener) {
  if (auto core = core_.lock()) core->setBackForwardListener(std::move(listener));
}

double Controller::zoomLevel() const {
  auto core = core_.lock();
  return core ? core->zoom() : 1.0;
}

void Controller::setZoomLevel(double level) {
  if (auto core = core_.lock()) core->setZoom(level);
}

}  // namespace

WebView2WebView::WebView2WebView(ICoreWebView2Controller* controller, Loop& loop,
                                 WebViewHandlers handlers)
    : core_(std::make_shared<Core>(controller, loop, std::move(handlers))) {
  core_->start();
}

WebView2WebView::~WebView2WebView() {
  core_->stop();
}

WebViewControllerPtr WebView2WebView::controller() const {
  return core_->controller();
}

void WebView2WebView::setKeyListener(KeyListener listener) {
  core_->setKeyListener(std::move(listener));
}

void WebView2WebView::setNotificationListener(NotificationListener listener) {
  core_->setNotificationListener(std::move(listener));
}

void WebView2WebView::setRemake(Remake remake) {
  core_->setRemake(std::move(remake));
}

void WebView2WebView::setBrowserExitedListener(std::function<void()> listener) {
  core_->setBrowserExitedListener(std::move(listener));
}

void WebView2WebView::setFocusLeavingListener(std::function<void(bool forward)> listener) {
  core_->setFocusLeavingListener(std::move(listener));
}

}  // namespace tavrin::webview2
