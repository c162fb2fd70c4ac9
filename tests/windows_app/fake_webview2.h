#pragma once

// clang-format off
#include <windows.h>
#include <WebView2.h>
// clang-format on

#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview2/com.h"

namespace tavrin::testing {

// What the engine's objects answer once their browser process has exited.
inline const HRESULT kExited = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Whether an object's browser process has exited, and the calls it got after that (but
// Release and unsubscribing).
struct FakeExitable {
  bool exited = false;
  int callsAfterExit = 0;
  bool afterExit() {
    if (exited) ++callsAfterExit;
    return exited;
  }
};

// The counting and QueryInterface of one COM interface, for the fakes below.
template <typename Interface>
using FakeUnknown = webview2::ComObject<Interface>;

// The handlers subscribed to one event, by token.
template <typename Handler>
class FakeEvent {
 public:
  ~FakeEvent() {
    for (auto& [token, handler] : handlers_) handler->Release();
  }
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    handler->AddRef();
    token->value = next_++;
    handlers_.emplace(token->value, handler);
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    auto it = handlers_.find(token.value);
    if (it != handlers_.end()) {
      it->second->Release();
      handlers_.erase(it);
    }
    return S_OK;
  }
  size_t size() const { return handlers_.size(); }
  // Calls each handler subscribed now, as the engine does.
  template <typename... Args>
  void raise(Args... args) {
    std::vector<Handler*> now;
    for (auto& [token, handler] : handlers_) {
      handler->AddRef();
      now.push_back(handler);
    }
    for (Handler* handler : now) {
      handler->Invoke(args...);
      handler->Release();
    }
  }

 private:
  std::map<INT64, Handler*> handlers_;
  INT64 next_ = 1;
};

// What one raised NavigationStarting's args were told. The args count calls made after the
// event returned (the engine ignores them).
struct StartingAnswer {
  bool cancelled = false;
  int cancelCalls = 0;
  int lateCalls = 0;
};

// What one key's args were told: kept from the page and the engine, or from the engine alone.
struct KeyAnswer {
  bool handled = false;
  bool browserKeyEnabled = true;
};

struct NewWindowAnswer {
  bool handled = false;
  int lateCalls = 0;
};

// The engine's settings of one web view: what was set, nullopt where nothing was.
class FakeSettings final : public FakeUnknown<ICoreWebView2Settings> {
 public:
  FakeSettings() : ComObject(IID_ICoreWebView2Settings) {}

  std::optional<bool> script, webMessages, scriptDialogs, statusBar, devTools, contextMenus,
      hostObjects, zoomControl, builtInErrorPage;

  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) override { return get(script, v); }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return put(script, v); }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override {
    return get(webMessages, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return put(webMessages, v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) override {
    return get(scriptDialogs, v);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    return put(scriptDialogs, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) override { return get(statusBar, v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return put(statusBar, v); }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override { return get(devTools, v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return put(devTools, v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) override {
    return get(contextMenus, v);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return put(contextMenus, v);
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) override {
    return get(hostObjects, v);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
    return put(hostObjects, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) override {
    return get(zoomControl, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
    return put(zoomControl, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) override {
    return get(builtInErrorPage, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override {
    return put(builtInErrorPage, v);
  }

 private:
  // The engine's defaults are all on.
  static HRESULT get(const std::optional<bool>& setting, BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = setting.value_or(true) ? TRUE : FALSE;
    return S_OK;
  }
  static HRESULT put(std::optional<bool>& setting, BOOL value) {
    setting = value != FALSE;
    return S_OK;
  }
};

// A download the engine runs, which a test drives: data arriving, then complete or interrupted.
// Cancel() interrupts it as the person cancelling would.
class FakeDownloadOperation final : public FakeUnknown<ICoreWebView2DownloadOperation> {
 public:
  FakeDownloadOperation() : ComObject(IID_ICoreWebView2DownloadOperation) {}

  INT64 total = -1;  // the engine's "unknown"
  INT64 received = 0;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  std::string resultFilePath;  // where the engine writes; the answer to DownloadStarting sets it
  int cancels = 0;

  void receive(INT64 bytes);  // raises BytesReceivedChanged
  void complete();
  void interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON why);
  size_t subscriptions() const { return bytes_.size() + state_.size(); }

  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler*,
                                                     EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(
      ICoreWebView2EstimatedEndTimeChangedEventHandler*, EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler*,
                                             EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64*) override;
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64*) override;
  HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE*) override;
  HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON*) override;
  HRESULT STDMETHODCALLTYPE Cancel() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Resume() override;
  HRESULT STDMETHODCALLTYPE get_CanResume(BOOL*) override;

 private:
  ~FakeDownloadOperation() override = default;
  void stateChanged();

  FakeEvent<ICoreWebView2BytesReceivedChangedEventHandler> bytes_;
  FakeEvent<ICoreWebView2StateChangedEventHandler> state_;
};

// What the handlers of one DownloadStarting told the engine. The engine reads the answer when
// the event returns, or, while a deferral is out, when it is completed; calls after that count
// as late. A cancelled answer interrupts the download (USER_CANCELED), a path becomes its
// resultFilePath.
class FakeDownloadStartingArgs final : public FakeUnknown<ICoreWebView2DownloadStartingEventArgs> {
 public:
  FakeDownloadStartingArgs(FakeDownloadOperation* operation, std::string enginePath);

  bool handled = false;
  bool cancelled = false;
  std::string resultFilePath;  // the engine's own path until a handler sets another
  int deferrals = 0;
  bool read = false;  // the engine has read the answer
  int lateCalls = 0;

  // The event has returned.
  void eventOver();

  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation**) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL*) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL) override;
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override;

  void deferralCompleted();

 private:
  ~FakeDownloadStartingArgs() override;
  void readAnswer();

  FakeDownloadOperation* operation_;
  int outstanding_ = 0;  // deferrals not yet completed
  bool over_ = false;
};

// What the handlers of one PermissionRequested told the engine, which reads the state when the
// event returns or, while a deferral is out, when it is completed.
class FakePermissionArgs final : public FakeUnknown<ICoreWebView2PermissionRequestedEventArgs3> {
 public:
  FakePermissionArgs(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind);

  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  std::optional<bool> savesInProfile;
  int deferrals = 0;
  bool read = false;  // the engine has read the state
  int lateCalls = 0;

  void eventOver();
  void deferralCompleted();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND*) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override;
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE*) override;
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL) override;
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL*) override;
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL) override;

 private:
  ~FakePermissionArgs() override = default;
  std::string uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  int outstanding_ = 0;
  bool over_ = false;
};

// A context menu as the adapter left it: its items' names and labels, in order.
class FakeContextMenu {
 public:
  explicit FakeContextMenu(ICoreWebView2ContextMenuItemCollection* items) : items_(items) {}
  std::vector<std::string> names() const;
  std::vector<std::string> labels() const;
  // The person chooses the item with this label; false when the menu has none.
  bool choose(const std::string& label);

 private:
  webview2::Ref<ICoreWebView2ContextMenuItemCollection> items_;
};

// A page's notification as the engine hands it over: counts what it is told, and the page can
// close it.
class FakeNotification final : public FakeUnknown<ICoreWebView2Notification> {
 public:
  FakeNotification(std::wstring title, std::wstring body)
      : ComObject(IID_ICoreWebView2Notification),
        title_(std::move(title)),
        body_(std::move(body)) {}

  int shown = 0;
  int clicked = 0;
  int closed = 0;
  // The page calls close().
  void closeRequested() { close_.raise(this, nullptr); }
  size_t closeSubscriptions() const { return close_.size(); }

  HRESULT STDMETHODCALLTYPE add_CloseRequested(
      ICoreWebView2NotificationCloseRequestedEventHandler* h, EventRegistrationToken* t) override {
    return close_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_CloseRequested(EventRegistrationToken t) override {
    return close_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE ReportShown() override { return report(shown); }
  HRESULT STDMETHODCALLTYPE ReportClicked() override { return report(clicked); }
  HRESULT STDMETHODCALLTYPE ReportClosed() override { return report(closed); }
  HRESULT STDMETHODCALLTYPE get_Body(LPWSTR* value) override { return copy(body_, value); }
  HRESULT STDMETHODCALLTYPE get_Title(LPWSTR* value) override { return copy(title_, value); }
  HRESULT STDMETHODCALLTYPE get_Direction(COREWEBVIEW2_TEXT_DIRECTION_KIND*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Tag(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IconUri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BadgeUri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BodyImageUri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ShouldRenotify(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RequiresInteraction(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsSilent(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Timestamp(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVibrationPattern(UINT32*, UINT64**) override { return E_NOTIMPL; }

  // Reports count only once the host said it handles the notification, as the engine's do.
  bool handled = false;

 private:
  ~FakeNotification() override = default;
  HRESULT report(int& count) {
    if (!handled) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ++count;
    return S_OK;
  }
  static HRESULT copy(const std::wstring& text, LPWSTR* value);

  std::wstring title_;
  std::wstring body_;
  FakeEvent<ICoreWebView2NotificationCloseRequestedEventHandler> close_;
};

// The engine's web view, in process: records what it is asked to do and raises the events a
// test asks for. Methods the adapter does not use return E_NOTIMPL.
class FakeWebView2 final : public FakeUnknown<ICoreWebView2_24>, public FakeExitable {
 public:
  FakeWebView2() : ComObject(IID_ICoreWebView2), settings(new FakeSettings) {}

  // Each version of the interface up to the 24th, which has web notifications.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    const IID* const versions[] = {
        &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,  &IID_ICoreWebView2_5,
        &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,  &IID_ICoreWebView2_9,
        &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12, &IID_ICoreWebView2_13,
        &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16, &IID_ICoreWebView2_17,
        &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20, &IID_ICoreWebView2_21,
        &IID_ICoreWebView2_22, &IID_ICoreWebView2_23, &IID_ICoreWebView2_24};
    bool known = false;
    for (const IID* version : versions) known = known || IsEqualIID(iid, *version);
    if (out != nullptr && known) {
      *out = static_cast<ICoreWebView2_24*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
  }

  // What the adapter asked for, in order.
  std::vector<std::string> navigated;  // Navigate's URIs
  std::vector<std::string> scripts;    // ExecuteScript's scripts
  int backs = 0, forwards = 0, reloads = 0;
  std::vector<std::string> devTools;  // CallDevToolsProtocolMethod's "method params"
  // What the engine answers.
  std::string source = "about:blank";
  bool canGoBack = false;
  // Its settings; get_Settings fails with settingsFailure when that is set.
  FakeSettings* settings;
  HRESULT settingsFailure = S_OK;

  // The events, raised as the engine would; each returns what the args were told, read after
  // every handler has returned.
  StartingAnswer navigationStarting(const std::string& uri, bool userInitiated, UINT64 id);
  StartingAnswer frameNavigationStarting(const std::string& uri, bool userInitiated, UINT64 id);
  // A process of the engine failed; `reason` only where the engine's args tell one.
  void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                     std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason = std::nullopt);
  NewWindowAnswer newWindowRequested(const std::string& uri, bool userInitiated);
  void contentLoading(UINT64 id, bool errorPage = false);
  void navigationCompleted(
      UINT64 id, bool success,
      COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
      int httpStatus = 200);
  void historyChanged();
  // Completes the oldest script not yet completed, with the engine's status and JSON result.
  bool completeScript(HRESULT status, const std::wstring& json);

  // A download starts, which the engine would save at `enginePath`. Yields the args, which
  // the caller releases.
  FakeDownloadStartingArgs* downloadStarting(FakeDownloadOperation* operation,
                                             const std::string& enginePath);

  // A page asks for a permission. Yields the args, which the caller releases.
  FakePermissionArgs* permissionRequested(const std::string& uri,
                                          COREWEBVIEW2_PERMISSION_KIND kind);

  // A context menu the engine would show, with items of these names (the engine's own, each
  // labelled by its name), over a link to `link` when there is one. Yields the menu as the
  // adapter left it, or nothing when no handler is subscribed.
  std::optional<FakeContextMenu> contextMenuRequested(const std::vector<std::string>& names,
                                                      std::optional<std::string> link);

  // Subscriptions still in place, over every event.
  size_t subscriptions() const;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override;
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override;
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                              EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* h,
                                               EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken t) override;
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override;
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                    EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                    EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                              EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler*,
                                                   EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override;
  HRESULT STDMETHODCALLTYPE GoBack() override;
  HRESULT STDMETHODCALLTYPE GoForward() override;
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override;
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                     EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override;
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE
      remove_ContainsFullScreenElementChanged(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler*,
                                                     EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override;
  HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override;
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                     EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override;
  // ICoreWebView2_2 to _4: only the downloads are answered.
  HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
      ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE
  NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override;
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler*,
                                                 EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager**) override;
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) override;
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) override;
  HRESULT STDMETHODCALLTYPE Resume() override;
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) override;
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
      LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override;
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler*,
                                             EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken t) override;
  // ICoreWebView2_5 to _11: only the context menu is answered.
  HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(
      ICoreWebView2ClientCertificateRequestedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR, ICoreWebView2PrintSettings*,
                                       ICoreWebView2PrintToPdfCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler*,
                                               EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(
      ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(
      ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*,
      EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(
      COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(
      COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(
      ICoreWebView2BasicAuthenticationRequestedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(
      LPCWSTR, LPCWSTR, LPCWSTR,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
      ICoreWebView2ContextMenuRequestedEventHandler* h, EventRegistrationToken* t) override {
    if (afterExit()) return kExited;
    return menus_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken t) override {
    return menus_.remove(t);
  }
  // ICoreWebView2_12 to _24: only the notifications are answered.
  HRESULT STDMETHODCALLTYPE add_StatusBarTextChanged(ICoreWebView2StatusBarTextChangedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_StatusBarTextChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(
      ICoreWebView2ServerCertificateErrorDetectedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ServerCertificateErrorDetected(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(
      ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_FaviconChanged(ICoreWebView2FaviconChangedEventHandler*,
                                               EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FaviconChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_FaviconUri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFavicon(COREWEBVIEW2_FAVICON_IMAGE_FORMAT,
                                       ICoreWebView2GetFaviconCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings*,
                                  ICoreWebView2PrintCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PrintToPdfStream(
      ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfStreamCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PostSharedBufferToScript(ICoreWebView2SharedBuffer*,
                                                     COREWEBVIEW2_SHARED_BUFFER_ACCESS,
                                                     LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(
      ICoreWebView2LaunchingExternalUriSchemeEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_LaunchingExternalUriScheme(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_FrameId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  ExecuteScriptWithResult(LPCWSTR, ICoreWebView2ExecuteScriptWithResultCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  PostWebMessageAsJsonWithAdditionalObjects(LPCWSTR, ICoreWebView2ObjectCollectionView*) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE add_NotificationReceived(
      ICoreWebView2NotificationReceivedEventHandler* h, EventRegistrationToken* t) override {
    if (afterExit()) return kExited;
    return notifications_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NotificationReceived(EventRegistrationToken t) override {
    return notifications_.remove(t);
  }
  // A page shows `notification`; yields whether a handler took it (the engine shows its own
  // otherwise).
  bool notificationReceived(FakeNotification* notification);
  size_t notificationSubscriptions() const { return notifications_.size(); }

 private:
  ~FakeWebView2() override;

  StartingAnswer raiseStarting(FakeEvent<ICoreWebView2NavigationStartingEventHandler>& event,
                               const std::string& uri, bool userInitiated, UINT64 id);

  FakeEvent<ICoreWebView2NavigationStartingEventHandler> starting_;
  FakeEvent<ICoreWebView2NavigationStartingEventHandler> frameStarting_;
  FakeEvent<ICoreWebView2NewWindowRequestedEventHandler> newWindow_;
  FakeEvent<ICoreWebView2ContentLoadingEventHandler> contentLoading_;
  FakeEvent<ICoreWebView2NavigationCompletedEventHandler> completed_;
  FakeEvent<ICoreWebView2HistoryChangedEventHandler> history_;
  FakeEvent<ICoreWebView2ProcessFailedEventHandler> processFailed_;
  FakeEvent<ICoreWebView2DownloadStartingEventHandler> downloadStarting_;
  FakeEvent<ICoreWebView2PermissionRequestedEventHandler> permission_;
  FakeEvent<ICoreWebView2ContextMenuRequestedEventHandler> menus_;
  FakeEvent<ICoreWebView2NotificationReceivedEventHandler> notifications_;
  ICoreWebView2Environment* environment_ = nullptr;  // made when first asked for
  std::vector<ICoreWebView2ExecuteScriptCompletedHandler*> pendingScripts_;
  std::vector<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*> devToolsHandlers_;
};

// The engine's controller of one web view; hands out `view` and keeps what it is told.
class FakeController final : public FakeUnknown<ICoreWebView2Controller>, public FakeExitable {
 public:
  // Takes a reference to `view`.
  explicit FakeController(FakeWebView2* view);

  FakeWebView2* view() const { return view_; }

  double zoom = 1.0;
  std::optional<RECT> bounds;
  std::optional<bool> visible;
  std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focusMoves;
  bool closed = false;

  // A key pressed while the page has the keyboard; yields whether a handler kept it.
  bool keyPressed(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtualKey);
  KeyAnswer pressKey(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtualKey);
  size_t keySubscriptions() const { return keys_.size(); }
  // Tab (NEXT) or Shift+Tab (PREVIOUS) leaves the page; yields whether a handler kept it.
  bool moveFocusRequested(COREWEBVIEW2_MOVE_FOCUS_REASON reason);
  size_t focusSubscriptions() const { return moveFocus_.size(); }
  // Ctrl and the wheel zoom the page: the engine's own, which it reports.
  void wheelZoomed(double factor);

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override;
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override;
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                         EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                          EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override;

 private:
  ~FakeController() override;
  FakeWebView2* view_;
  FakeEvent<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
  FakeEvent<ICoreWebView2MoveFocusRequestedEventHandler> moveFocus_;
  FakeEvent<ICoreWebView2ZoomFactorChangedEventHandler> zoomChanged_;
};

// How a fake engine answers a request that takes a completion handler.
struct FakeAnswer {
  enum class When { AtOnce, Later, Never };
  When when = When::AtOnce;
  HRESULT result = S_OK;  // the handler's; on success it gets a new object
  HRESULT call = S_OK;    // what the call itself returns
};

// The engine's environment: makes a FakeController (over a new FakeWebView2) for each
// CreateCoreWebView2Controller, answered as `answer` says.
class FakeEnvironment final : public FakeUnknown<ICoreWebView2Environment>, public FakeExitable {
 public:
  FakeEnvironment() : ComObject(IID_ICoreWebView2Environment) {}

  FakeAnswer answer;
  std::vector<HWND> parents;                 // the parents asked for, in order
  std::vector<FakeController*> controllers;  // those made, held until the environment goes
  size_t waiting() const { return waiting_.size(); }
  // Answers the oldest request left for later; false when there is none.
  bool complete();

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override;

 private:
  ~FakeEnvironment() override;
  void answerNow(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                 HRESULT result);

  std::deque<std::pair<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*, HRESULT>>
      waiting_;
};

// The installed runtime: createEnvironment stands in for the loader's
// CreateCoreWebView2EnvironmentWithOptions, handing out `environment` as `answer` says. Its
// browser process may exit: then a new environment takes that one's place.
class FakeRuntime {
 public:
  FakeRuntime();
  ~FakeRuntime();
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;

  FakeAnswer answer;
  FakeEnvironment* environment;                // the newest
  std::vector<FakeEnvironment*> environments;  // each made, oldest first
  std::vector<std::wstring> userDataFolders;   // one per call
  size_t waiting() const { return waiting_.size(); }
  bool complete();

  // The browser process of `environment` exits: it and the controllers and views it made are
  // dead (their calls fail and are counted), each view reports it (ProcessFailed,
  // BROWSER_PROCESS_EXITED), and a new environment is handed out from now on.
  void browserProcessExited();
  size_t controllersMade() const;  // over every environment
  int callsAfterExit() const;      // to every dead object

  HRESULT createEnvironment(PCWSTR browserFolder, PCWSTR userDataFolder,
                            ICoreWebView2EnvironmentOptions* options,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

 private:
  std::deque<std::pair<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*, HRESULT>>
      waiting_;
};

}  // namespace tavrin::testing
