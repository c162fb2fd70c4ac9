#include "fake_webview2.h"

#include <objbase.h>

#include <cstring>

namespace tavrin::testing {
namespace {

std::wstring widen(const std::string& utf8) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& utf16) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// A copy the caller frees with CoTaskMemFree, as the engine hands out text.
HRESULT copyOut(const std::string& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::wstring wide = widen(text);
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, wide.c_str(), bytes);
  return S_OK;
}

class StartingArgs final : public FakeUnknown<ICoreWebView2NavigationStartingEventArgs> {
 public:
  StartingArgs(std::string uri, bool user, UINT64 id)
      : ComObject(IID_ICoreWebView2NavigationStartingEventArgs),
        uri_(std::move(uri)),
        user_(user),
        id_(id) {}

  StartingAnswer answer;
  bool live = true;  // false once the event has returned

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copyOut(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = answer.cancelled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    if (!live) {
      ++answer.lateCalls;
      return S_OK;
    }
    ++answer.cancelCalls;
    answer.cancelled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }

 private:
  std::string uri_;
  bool user_;
  UINT64 id_;
};

class NewWindowArgs final : public FakeUnknown<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool user)
      : ComObject(IID_ICoreWebView2NewWindowRequestedEventArgs),
        uri_(std::move(uri)),
        user_(user) {}

  NewWindowAnswer answer;
  bool live = true;

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copyOut(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    if (!live) {
      ++answer.lateCalls;
      return S_OK;
    }
    answer.handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = answer.handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return E_NOTIMPL;
  }

 private:
  std::string uri_;
  bool user_;
};

class ContentLoadingArgs final : public FakeUnknown<ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(UINT64 id, bool errorPage)
      : ComObject(IID_ICoreWebView2ContentLoadingEventArgs), id_(id), errorPage_(errorPage) {}

  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    *value = errorPage_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
  bool errorPage_;
};

// The first and the second version of the args, as the engine's object answers both.
class CompletedArgs final : public FakeUnknown<ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  CompletedArgs(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int httpStatus)
      : ComObject(IID_ICoreWebView2NavigationCompletedEventArgs2),
        id_(id),
        success_(success),
        status_(status),
        httpStatus_(httpStatus) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs)) {
      *out = static_cast<ICoreWebView2NavigationCompletedEventArgs*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = success_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    *value = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override {
    *value = httpStatus_;
    return S_OK;
  }

 private:
  UINT64 id_;
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  int httpStatus_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// FakeWebView2

FakeWebView2::~FakeWebView2() {
  settings->Release();
  if (environment_ != nullptr) environment_->Release();
  for (auto* handler : pendingScripts_) handler->Release();
  for (auto* handler : devToolsHandlers_) handler->Release();
}

StartingAnswer FakeWebView2::raiseStarting(
    FakeEvent<ICoreWebView2NavigationStartingEventHandler>& event, const std::string& uri,
    bool userInitiated, UINT64 id) {
  auto* args = new StartingArgs(uri, userInitiated, id);
  event.raise(static_cast<ICoreWebView2*>(this), args);
  args->live = false;
  // The engine drops its args when the event is over; a handler may still hold a reference.
  const StartingAnswer answer = args->answer;
  args->Release();
  return answer;
}

StartingAnswer FakeWebView2::navigationStarting(const std::string& uri, bool userInitiated,
                                                UINT64 id) {
  return raiseStarting(starting_, uri, userInitiated, id);
}

StartingAnswer FakeWebView2::frameNavigationStarting(const std::string& uri, bool userInitiated,
                                                     UINT64 id) {
  return raiseStarting(frameStarting_, uri, userInitiated, id);
}

NewWindowAnswer FakeWebView2::newWindowRequested(const std::string& uri, bool userInitiated) {
  auto* args = new NewWindowArgs(uri, userInitiated);
  newWindow_.raise(static_cast<ICoreWebView2*>(this), args);
  args->live = false;
  const NewWindowAnswer answer = args->answer;
  args->Release();
  return answer;
}

void FakeWebView2::contentLoading(UINT64 id, bool errorPage) {
  auto* args = new ContentLoadingArgs(id, errorPage);
  contentLoading_.raise(static_cast<ICoreWebView2*>(this), args);
  args->Release();
}

void FakeWebView2::navigationCompleted(UINT64 id, bool success,
                                       COREWEBVIEW2_WEB_ERROR_STATUS status, int httpStatus) {
  auto* args = new CompletedArgs(id, success, status, httpStatus);
  completed_.raise(static_cast<ICoreWebView2*>(this),
                   static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args));
  args->Release();
}

void FakeWebView2::historyChanged() {
  history_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
}

bool FakeWebView2::completeScript(HRESULT status, const std::wstring& json) {
  if (pendingScripts_.empty()) return false;
  auto* handler = pendingScripts_.front();
  pendingScripts_.erase(pendingScripts_.begin());
  handler->Invoke(status, json.c_str());
  handler->Release();
  return true;
}

// The failure's args; those of an engine that tells the reason answer for the newer interface
// too.
class ProcessFailedArgs final : public FakeUnknown<ICoreWebView2ProcessFailedEventArgs2> {
 public:
  ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason)
      : ComObject(IID_ICoreWebView2ProcessFailedEventArgs), kind_(kind), reason_(reason) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && reason_ && IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventArgs2)) {
      *out = static_cast<ICoreWebView2ProcessFailedEventArgs2*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    if (!reason_) return E_NOTIMPL;
    *reason = *reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection**) override {
    return E_NOTIMPL;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason_;
};

void FakeWebView2::processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                                 std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason) {
  auto* args = new ProcessFailedArgs(kind, reason);
  processFailed_.raise(static_cast<ICoreWebView2*>(this),
                       static_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
  args->Release();
}

size_t FakeWebView2::subscriptions() const {
  return starting_.size() + frameStarting_.size() + newWindow_.size() + contentLoading_.size() +
         completed_.size() + history_.size() + processFailed_.size() + downloadStarting_.size() +
         permission_.size() + menus_.size();
}

FakePermissionArgs* FakeWebView2::permissionRequested(const std::string& uri,
                                                      COREWEBVIEW2_PERMISSION_KIND kind) {
  auto* args = new FakePermissionArgs(uri, kind);
  permission_.raise(static_cast<ICoreWebView2*>(this),
                    static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args));
  args->eventOver();
  return args;
}

FakeDownloadStartingArgs* FakeWebView2::downloadStarting(FakeDownloadOperation* operation,
                                                         const std::string& enginePath) {
  auto* args = new FakeDownloadStartingArgs(operation, enginePath);
  downloadStarting_.raise(static_cast<ICoreWebView2*>(this),
                          static_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
  args->eventOver();
  return args;
}

HRESULT FakeWebView2::add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                           EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return downloadStarting_.add(h, t);
}
HRESULT FakeWebView2::remove_DownloadStarting(EventRegistrationToken t) {
  return downloadStarting_.remove(t);
}
HRESULT FakeWebView2::add_WebResourceResponseReceived(
    ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_WebResourceResponseReceived(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler*,
                                           EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_DOMContentLoaded(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::get_CookieManager(ICoreWebView2CookieManager**) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::Resume() {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::get_IsSuspended(BOOL*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR,
                                                        COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::ClearVirtualHostNameToFolderMapping(LPCWSTR) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_FrameCreated(ICoreWebView2FrameCreatedEventHandler*,
                                       EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_FrameCreated(EventRegistrationToken) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// Downloads

void FakeDownloadOperation::receive(INT64 bytes) {
  received += bytes;
  bytes_.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
}

void FakeDownloadOperation::complete() {
  state = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
  stateChanged();
}

void FakeDownloadOperation::interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON why) {
  state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
  reason = why;
  stateChanged();
}

void FakeDownloadOperation::stateChanged() {
  state_.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
}

HRESULT FakeDownloadOperation::add_BytesReceivedChanged(
    ICoreWebView2BytesReceivedChangedEventHandler* h, EventRegistrationToken* t) {
  return bytes_.add(h, t);
}
HRESULT FakeDownloadOperation::remove_BytesReceivedChanged(EventRegistrationToken t) {
  return bytes_.remove(t);
}
HRESULT FakeDownloadOperation::add_StateChanged(ICoreWebView2StateChangedEventHandler* h,
                                                EventRegistrationToken* t) {
  return state_.add(h, t);
}
HRESULT FakeDownloadOperation::remove_StateChanged(EventRegistrationToken t) {
  return state_.remove(t);
}
HRESULT FakeDownloadOperation::add_EstimatedEndTimeChanged(
    ICoreWebView2EstimatedEndTimeChangedEventHandler*, EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeDownloadOperation::remove_EstimatedEndTimeChanged(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeDownloadOperation::get_Uri(LPWSTR* uri) {
  return copyOut("https://home.example/file", uri);
}
HRESULT FakeDownloadOperation::get_ContentDisposition(LPWSTR*) {
  return E_NOTIMPL;
}
HRESULT FakeDownloadOperation::get_MimeType(LPWSTR*) {
  return E_NOTIMPL;
}
HRESULT FakeDownloadOperation::get_TotalBytesToReceive(INT64* value) {
  *value = total;
  return S_OK;
}
HRESULT FakeDownloadOperation::get_BytesReceived(INT64* value) {
  *value = received;
  return S_OK;
}
HRESULT FakeDownloadOperation::get_EstimatedEndTime(LPWSTR*) {
  return E_NOTIMPL;
}
HRESULT FakeDownloadOperation::get_ResultFilePath(LPWSTR* path) {
  return copyOut(resultFilePath, path);
}
HRESULT FakeDownloadOperation::get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) {
  *value = state;
  return S_OK;
}
HRESULT FakeDownloadOperation::get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* value) {
  *value = reason;
  return S_OK;
}
HRESULT FakeDownloadOperation::Cancel() {
  ++cancels;
  if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
    interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
  }
  return S_OK;
}
HRESULT FakeDownloadOperation::Pause() {
  return E_NOTIMPL;
}
HRESULT FakeDownloadOperation::Resume() {
  return E_NOTIMPL;
}
HRESULT FakeDownloadOperation::get_CanResume(BOOL*) {
  return E_NOTIMPL;
}

namespace {

// A deferral: its completion tells the args it was taken from, which it holds until it goes.
template <typename Args>
class FakeDeferral final : public FakeUnknown<ICoreWebView2Deferral> {
 public:
  explicit FakeDeferral(Args* args) : ComObject(IID_ICoreWebView2Deferral), args_(args) {
    args_->AddRef();
  }
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (done_) return E_UNEXPECTED;
    done_ = true;
    args_->deferralCompleted();
    return S_OK;
  }

 private:
  ~FakeDeferral() override { args_->Release(); }
  Args* args_;
  bool done_ = false;
};

}  // namespace

HRESULT FakeNotification::copy(const std::wstring& text, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *value = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*value == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*value, text.c_str(), bytes);
  return S_OK;
}

namespace {

// The args of one NotificationReceived: Handled is passed on to the notification.
class FakeNotificationArgs final : public FakeUnknown<ICoreWebView2NotificationReceivedEventArgs> {
 public:
  explicit FakeNotificationArgs(FakeNotification* notification)
      : ComObject(IID_ICoreWebView2NotificationReceivedEventArgs), notification_(notification) {}
  bool handled = false;

  HRESULT STDMETHODCALLTYPE get_SenderOrigin(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Notification(ICoreWebView2Notification** value) override {
    if (value == nullptr) return E_POINTER;
    notification_.get()->AddRef();
    *value = notification_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    if (handled && !value) return E_INVALIDARG;
    handled = value != FALSE;
    static_cast<FakeNotification*>(notification_.get())->handled = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }

 private:
  ~FakeNotificationArgs() override = default;
  webview2::Ref<ICoreWebView2Notification> notification_;
};

}  // namespace

bool FakeWebView2::notificationReceived(FakeNotification* notification) {
  auto* args = new FakeNotificationArgs(notification);
  notifications_.raise(static_cast<ICoreWebView2*>(this), args);
  const bool handled = args->handled;
  args->Release();
  return handled;
}

FakePermissionArgs::FakePermissionArgs(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind)
    : ComObject(IID_ICoreWebView2PermissionRequestedEventArgs), uri_(std::move(uri)), kind_(kind) {}

HRESULT FakePermissionArgs::QueryInterface(REFIID iid, void** out) {
  if (out != nullptr && (IsEqualIID(iid, IID_ICoreWebView2PermissionRequestedEventArgs2) ||
                         IsEqualIID(iid, IID_ICoreWebView2PermissionRequestedEventArgs3))) {
    *out = static_cast<ICoreWebView2PermissionRequestedEventArgs3*>(this);
    AddRef();
    return S_OK;
  }
  return ComObject::QueryInterface(iid, out);
}
void FakePermissionArgs::eventOver() {
  over_ = true;
  if (outstanding_ == 0) read = true;
}
void FakePermissionArgs::deferralCompleted() {
  if (--outstanding_ == 0 && over_) read = true;
}
HRESULT FakePermissionArgs::get_Uri(LPWSTR* uri) {
  return copyOut(uri_, uri);
}
HRESULT FakePermissionArgs::get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) {
  *kind = kind_;
  return S_OK;
}
HRESULT FakePermissionArgs::get_IsUserInitiated(BOOL* value) {
  *value = TRUE;
  return S_OK;
}
HRESULT FakePermissionArgs::get_State(COREWEBVIEW2_PERMISSION_STATE* value) {
  *value = state;
  return S_OK;
}
HRESULT FakePermissionArgs::put_State(COREWEBVIEW2_PERMISSION_STATE value) {
  if (read) ++lateCalls;
  state = value;
  return S_OK;
}
HRESULT FakePermissionArgs::GetDeferral(ICoreWebView2Deferral** out) {
  if (read) return E_UNEXPECTED;
  ++deferrals;
  ++outstanding_;
  *out = new FakeDeferral<FakePermissionArgs>(this);
  return S_OK;
}
HRESULT FakePermissionArgs::get_Handled(BOOL*) {
  return E_NOTIMPL;
}
HRESULT FakePermissionArgs::put_Handled(BOOL) {
  return E_NOTIMPL;
}
HRESULT FakePermissionArgs::get_SavesInProfile(BOOL* value) {
  *value = savesInProfile.value_or(true) ? TRUE : FALSE;
  return S_OK;
}
HRESULT FakePermissionArgs::put_SavesInProfile(BOOL value) {
  if (read) ++lateCalls;
  savesInProfile = value != FALSE;
  return S_OK;
}

FakeDownloadStartingArgs::FakeDownloadStartingArgs(FakeDownloadOperation* operation,
                                                   std::string enginePath)
    : ComObject(IID_ICoreWebView2DownloadStartingEventArgs),
      resultFilePath(std::move(enginePath)),
      operation_(operation) {
  operation_->AddRef();
}

FakeDownloadStartingArgs::~FakeDownloadStartingArgs() {
  operation_->Release();
}

void FakeDownloadStartingArgs::eventOver() {
  over_ = true;
  if (outstanding_ == 0) readAnswer();
}

void FakeDownloadStartingArgs::deferralCompleted() {
  if (--outstanding_ == 0 && over_) readAnswer();
}

void FakeDownloadStartingArgs::readAnswer() {
  read = true;
  if (cancelled) {
    operation_->interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
  } else {
    operation_->resultFilePath = resultFilePath;
  }
}

HRESULT FakeDownloadStartingArgs::get_DownloadOperation(ICoreWebView2DownloadOperation** out) {
  operation_->AddRef();
  *out = operation_;
  return S_OK;
}
HRESULT FakeDownloadStartingArgs::get_Cancel(BOOL* value) {
  *value = cancelled ? TRUE : FALSE;
  return S_OK;
}
HRESULT FakeDownloadStartingArgs::put_Cancel(BOOL value) {
  if (read) ++lateCalls;
  cancelled = value != FALSE;
  return S_OK;
}
HRESULT FakeDownloadStartingArgs::get_ResultFilePath(LPWSTR* path) {
  return copyOut(resultFilePath, path);
}
HRESULT FakeDownloadStartingArgs::put_ResultFilePath(LPCWSTR path) {
  if (read) ++lateCalls;
  resultFilePath = narrow(path != nullptr ? path : L"");
  return S_OK;
}
HRESULT FakeDownloadStartingArgs::get_Handled(BOOL* value) {
  *value = handled ? TRUE : FALSE;
  return S_OK;
}
HRESULT FakeDownloadStartingArgs::put_Handled(BOOL value) {
  if (read) ++lateCalls;
  handled = value != FALSE;
  return S_OK;
}
HRESULT FakeDownloadStartingArgs::GetDeferral(ICoreWebView2Deferral** out) {
  if (read) return E_UNEXPECTED;
  ++deferrals;
  ++outstanding_;
  *out = new FakeDeferral<FakeDownloadStartingArgs>(this);
  return S_OK;
}

HRESULT FakeWebView2::get_Source(LPWSTR* uri) {
  if (afterExit()) return kExited;
  return copyOut(source, uri);
}

HRESULT FakeWebView2::Navigate(LPCWSTR uri) {
  if (afterExit()) return kExited;
  if (uri == nullptr) return E_INVALIDARG;
  navigated.push_back(narrow(uri));
  return S_OK;
}

HRESULT FakeWebView2::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                             EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return starting_.add(h, t);
}
HRESULT FakeWebView2::remove_NavigationStarting(EventRegistrationToken t) {
  return starting_.remove(t);
}
HRESULT FakeWebView2::add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                         EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return contentLoading_.add(h, t);
}
HRESULT FakeWebView2::remove_ContentLoading(EventRegistrationToken t) {
  return contentLoading_.remove(t);
}
HRESULT FakeWebView2::add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* h,
                                         EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return history_.add(h, t);
}
HRESULT FakeWebView2::remove_HistoryChanged(EventRegistrationToken t) {
  return history_.remove(t);
}
HRESULT FakeWebView2::add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                              EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return completed_.add(h, t);
}
HRESULT FakeWebView2::remove_NavigationCompleted(EventRegistrationToken t) {
  return completed_.remove(t);
}
HRESULT FakeWebView2::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                             EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return newWindow_.add(h, t);
}
HRESULT FakeWebView2::remove_NewWindowRequested(EventRegistrationToken t) {
  return newWindow_.remove(t);
}

HRESULT FakeWebView2::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) {
  if (afterExit()) return kExited;
  if (script == nullptr || h == nullptr) return E_INVALIDARG;
  scripts.push_back(narrow(script));
  h->AddRef();
  pendingScripts_.push_back(h);
  return S_OK;
}

// Kept, never completed: the adapter does not wait for the answer.
HRESULT FakeWebView2::CallDevToolsProtocolMethod(
    LPCWSTR method, LPCWSTR params, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* h) {
  if (afterExit()) return kExited;
  if (method == nullptr || params == nullptr || h == nullptr) return E_INVALIDARG;
  devTools.push_back(narrow(method) + " " + narrow(params));
  h->AddRef();
  devToolsHandlers_.push_back(h);
  return S_OK;
}
HRESULT FakeWebView2::Reload() {
  if (afterExit()) return kExited;
  ++reloads;
  return S_OK;
}
HRESULT FakeWebView2::get_CanGoBack(BOOL* value) {
  if (afterExit()) return kExited;
  *value = canGoBack ? TRUE : FALSE;
  return S_OK;
}
HRESULT FakeWebView2::GoBack() {
  if (afterExit()) return kExited;
  ++backs;
  return S_OK;
}
HRESULT FakeWebView2::GoForward() {
  if (afterExit()) return kExited;
  ++forwards;
  return S_OK;
}

HRESULT FakeWebView2::get_Settings(ICoreWebView2Settings** out) {
  if (afterExit()) return kExited;
  if (out == nullptr) return E_POINTER;
  if (FAILED(settingsFailure)) return settingsFailure;
  settings->AddRef();
  *out = settings;
  return S_OK;
}

// Not used by the adapter.
HRESULT FakeWebView2::NavigateToString(LPCWSTR) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                        EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_SourceChanged(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                  EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return frameStarting_.add(h, t);
}
HRESULT FakeWebView2::remove_FrameNavigationStarting(EventRegistrationToken t) {
  return frameStarting_.remove(t);
}
HRESULT FakeWebView2::add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                   EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_FrameNavigationCompleted(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                              EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_ScriptDialogOpening(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                              EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return permission_.add(h, t);
}
HRESULT FakeWebView2::remove_PermissionRequested(EventRegistrationToken t) {
  return permission_.remove(t);
}
HRESULT FakeWebView2::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                        EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return processFailed_.add(h, t);
}
HRESULT FakeWebView2::remove_ProcessFailed(EventRegistrationToken t) {
  return processFailed_.remove(t);
}
HRESULT FakeWebView2::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                     ICoreWebView2CapturePreviewCompletedHandler*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::PostWebMessageAsJson(LPCWSTR) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::PostWebMessageAsString(LPCWSTR) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler*,
                                             EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_WebMessageReceived(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::get_BrowserProcessId(UINT32*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::get_CanGoForward(BOOL*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::GetDevToolsProtocolEventReceiver(
    LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::Stop() {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                               EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_DocumentTitleChanged(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::get_DocumentTitle(LPWSTR*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::AddHostObjectToScript(LPCWSTR, VARIANT*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::RemoveHostObjectFromScript(LPCWSTR) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::OpenDevToolsWindow() {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_ContainsFullScreenElementChanged(
    ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_ContainsFullScreenElementChanged(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::get_ContainsFullScreenElement(BOOL*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler*,
                                               EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_WebResourceRequested(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::AddWebResourceRequestedFilter(const LPCWSTR,
                                                    const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::RemoveWebResourceRequestedFilter(const LPCWSTR,
                                                       const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                               EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeWebView2::remove_WindowCloseRequested(EventRegistrationToken) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// FakeController

FakeController::FakeController(FakeWebView2* view)
    : ComObject(IID_ICoreWebView2Controller), view_(view) {
  view_->AddRef();
}

FakeController::~FakeController() {
  view_->Release();
}

HRESULT FakeController::get_CoreWebView2(ICoreWebView2** out) {
  if (afterExit()) return kExited;
  if (out == nullptr) return E_POINTER;
  view_->AddRef();
  *out = view_;
  return S_OK;
}
HRESULT FakeController::get_ZoomFactor(double* value) {
  if (afterExit()) return kExited;
  *value = zoom;
  return S_OK;
}
HRESULT FakeController::put_ZoomFactor(double value) {
  if (afterExit()) return kExited;
  zoom = value;
  return S_OK;
}

HRESULT FakeController::get_IsVisible(BOOL* value) {
  if (afterExit()) return kExited;
  if (value == nullptr) return E_POINTER;
  *value = visible.value_or(true) ? TRUE : FALSE;
  return S_OK;
}
HRESULT FakeController::put_IsVisible(BOOL value) {
  if (afterExit()) return kExited;
  visible = value != FALSE;
  return S_OK;
}
HRESULT FakeController::get_Bounds(RECT* value) {
  if (afterExit()) return kExited;
  if (value == nullptr) return E_POINTER;
  *value = bounds.value_or(RECT{});
  return S_OK;
}
HRESULT FakeController::put_Bounds(RECT value) {
  if (afterExit()) return kExited;
  bounds = value;
  return S_OK;
}
HRESULT FakeController::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  if (afterExit()) return kExited;
  focusMoves.push_back(reason);
  return S_OK;
}
HRESULT FakeController::Close() {
  if (afterExit()) return kExited;
  closed = true;
  return S_OK;
}

HRESULT FakeController::add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                              EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return zoomChanged_.add(h, t);
}
HRESULT FakeController::remove_ZoomFactorChanged(EventRegistrationToken t) {
  return zoomChanged_.remove(t);
}
void FakeController::wheelZoomed(double factor) {
  zoom = factor;
  zoomChanged_.raise(static_cast<ICoreWebView2Controller*>(this), static_cast<IUnknown*>(nullptr));
}
HRESULT FakeController::SetBoundsAndZoomFactor(RECT, double) {
  return E_NOTIMPL;
}
HRESULT FakeController::add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* h,
                                               EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return moveFocus_.add(h, t);
}
HRESULT FakeController::remove_MoveFocusRequested(EventRegistrationToken t) {
  return moveFocus_.remove(t);
}

namespace {

class MoveFocusArgs final : public FakeUnknown<ICoreWebView2MoveFocusRequestedEventArgs> {
 public:
  explicit MoveFocusArgs(COREWEBVIEW2_MOVE_FOCUS_REASON reason)
      : ComObject(IID_ICoreWebView2MoveFocusRequestedEventArgs), reason_(reason) {}
  bool handled = false;
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON* reason) override {
    *reason = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value != FALSE;
    return S_OK;
  }

 private:
  COREWEBVIEW2_MOVE_FOCUS_REASON reason_;
};

}  // namespace

bool FakeController::moveFocusRequested(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  auto* args = new MoveFocusArgs(reason);
  moveFocus_.raise(static_cast<ICoreWebView2Controller*>(this),
                   static_cast<ICoreWebView2MoveFocusRequestedEventArgs*>(args));
  const bool handled = args->handled;
  args->Release();
  return handled;
}
HRESULT FakeController::add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                     EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeController::remove_GotFocus(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeController::add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                      EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeController::remove_LostFocus(EventRegistrationToken) {
  return E_NOTIMPL;
}
HRESULT FakeController::add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                  EventRegistrationToken* t) {
  if (afterExit()) return kExited;
  return keys_.add(h, t);
}
HRESULT FakeController::remove_AcceleratorKeyPressed(EventRegistrationToken t) {
  return keys_.remove(t);
}

namespace {

class KeyArgs final : public FakeUnknown<ICoreWebView2AcceleratorKeyPressedEventArgs2> {
 public:
  KeyArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key)
      : ComObject(IID_ICoreWebView2AcceleratorKeyPressedEventArgs2), kind_(kind), key_(key) {}
  bool handled = false;
  bool browserKeyEnabled = true;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && IsEqualIID(iid, IID_ICoreWebView2AcceleratorKeyPressedEventArgs)) {
      *out = static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_IsBrowserAcceleratorKeyEnabled(BOOL* value) override {
    *value = browserKeyEnabled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsBrowserAcceleratorKeyEnabled(BOOL value) override {
    browserKeyEnabled = value != FALSE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    *key = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value != FALSE;
    return S_OK;
  }

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  UINT key_;
};

}  // namespace

bool FakeController::keyPressed(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtualKey) {
  return pressKey(kind, virtualKey).handled;
}

KeyAnswer FakeController::pressKey(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtualKey) {
  auto* args = new KeyArgs(kind, virtualKey);
  keys_.raise(static_cast<ICoreWebView2Controller*>(this),
              static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args));
  const KeyAnswer answer{args->handled, args->browserKeyEnabled};
  args->Release();
  return answer;
}
HRESULT FakeController::get_ParentWindow(HWND*) {
  return E_NOTIMPL;
}
HRESULT FakeController::put_ParentWindow(HWND) {
  return E_NOTIMPL;
}
HRESULT FakeController::NotifyParentWindowPositionChanged() {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// FakeEnvironment

FakeEnvironment::~FakeEnvironment() {
  for (auto& [handler, result] : waiting_) handler->Release();
  for (FakeController* controller : controllers) controller->Release();
}

HRESULT FakeEnvironment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (afterExit()) return kExited;
  if (handler == nullptr) return E_POINTER;
  parents.push_back(parent);
  switch (answer.when) {
    case FakeAnswer::When::AtOnce:
      answerNow(handler, answer.result);
      break;
    case FakeAnswer::When::Later:
      handler->AddRef();
      waiting_.emplace_back(handler, answer.result);
      break;
    case FakeAnswer::When::Never:
      break;
  }
  return answer.call;
}

bool FakeEnvironment::complete() {
  if (waiting_.empty()) return false;
  auto [handler, result] = waiting_.front();
  waiting_.pop_front();
  answerNow(handler, result);
  handler->Release();
  return true;
}

void FakeEnvironment::answerNow(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                                HRESULT result) {
  if (FAILED(result)) {
    handler->Invoke(result, nullptr);
    return;
  }
  auto* view = new FakeWebView2;
  auto* controller = new FakeController(view);
  view->Release();
  controllers.push_back(controller);
  handler->Invoke(S_OK, controller);
}

HRESULT FakeEnvironment::CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                   ICoreWebView2WebResourceResponse**) {
  return E_NOTIMPL;
}
HRESULT FakeEnvironment::get_BrowserVersionString(LPWSTR* version) {
  return copyOut("120.0.2210.91", version);
}
HRESULT FakeEnvironment::add_NewBrowserVersionAvailable(
    ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) {
  return E_NOTIMPL;
}
HRESULT FakeEnvironment::remove_NewBrowserVersionAvailable(EventRegistrationToken) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// FakeRuntime

FakeRuntime::FakeRuntime() : environment(new FakeEnvironment), environments{environment} {}

FakeRuntime::~FakeRuntime() {
  for (auto& [handler, result] : waiting_) handler->Release();
  for (FakeEnvironment* made : environments) made->Release();
}

void FakeRuntime::browserProcessExited() {
  FakeEnvironment* dead = environment;
  dead->exited = true;
  for (FakeController* controller : dead->controllers) {
    controller->exited = true;
    controller->view()->exited = true;
  }
  environment = new FakeEnvironment;
  environments.push_back(environment);
  for (FakeController* controller : dead->controllers) {
    controller->view()->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  }
}

size_t FakeRuntime::controllersMade() const {
  size_t made = 0;
  for (const FakeEnvironment* e : environments) made += e->controllers.size();
  return made;
}

int FakeRuntime::callsAfterExit() const {
  int calls = 0;
  for (const FakeEnvironment* e : environments) {
    calls += e->callsAfterExit;
    for (const FakeController* c : e->controllers) {
      calls += c->callsAfterExit + c->view()->callsAfterExit;
    }
  }
  return calls;
}

HRESULT FakeRuntime::createEnvironment(
    PCWSTR, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  userDataFolders.emplace_back(userDataFolder != nullptr ? userDataFolder : L"");
  switch (answer.when) {
    case FakeAnswer::When::AtOnce:
      handler->Invoke(answer.result, SUCCEEDED(answer.result) ? environment : nullptr);
      break;
    case FakeAnswer::When::Later:
      handler->AddRef();
      waiting_.emplace_back(handler, answer.result);
      break;
    case FakeAnswer::When::Never:
      break;
  }
  return answer.call;
}

bool FakeRuntime::complete() {
  if (waiting_.empty()) return false;
  auto [handler, result] = waiting_.front();
  waiting_.pop_front();
  handler->Invoke(result, SUCCEEDED(result) ? environment : nullptr);
  handler->Release();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The context menu.

namespace {

class MenuItem final : public FakeUnknown<ICoreWebView2ContextMenuItem> {
 public:
  MenuItem(std::string name, std::string label)
      : ComObject(IID_ICoreWebView2ContextMenuItem),
        name(std::move(name)),
        label(std::move(label)) {}
  ~MenuItem() override = default;
  const std::string name;
  const std::string label;
  FakeEvent<ICoreWebView2CustomItemSelectedEventHandler> selected;

  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override { return copyOut(name, v); }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* v) override { return copyOut(label, v); }
  HRESULT STDMETHODCALLTYPE add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return selected.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_CustomItemSelected(EventRegistrationToken t) override {
    return selected.remove(t);
  }
  HRESULT STDMETHODCALLTYPE get_CommandId(INT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Icon(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_IsEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsChecked(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection**) override {
    return E_NOTIMPL;
  }
};

class MenuItems final : public FakeUnknown<ICoreWebView2ContextMenuItemCollection> {
 public:
  MenuItems() : ComObject(IID_ICoreWebView2ContextMenuItemCollection) {}
  ~MenuItems() override {
    for (auto* item : items) item->Release();
  }
  std::vector<ICoreWebView2ContextMenuItem*> items;

  HRESULT STDMETHODCALLTYPE get_Count(UINT32* v) override {
    *v = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem** v) override {
    if (i >= items.size()) return E_INVALIDARG;
    *v = items[i];
    (*v)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 i) override {
    if (i >= items.size()) return E_INVALIDARG;
    items[i]->Release();
    items.erase(items.begin() + i);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem* v) override {
    if (i > items.size() || v == nullptr) return E_INVALIDARG;
    v->AddRef();
    items.insert(items.begin() + i, v);
    return S_OK;
  }
};

class MenuTarget final : public FakeUnknown<ICoreWebView2ContextMenuTarget> {
 public:
  explicit MenuTarget(std::optional<std::string> link)
      : ComObject(IID_ICoreWebView2ContextMenuTarget), link_(std::move(link)) {}
  HRESULT STDMETHODCALLTYPE get_HasLinkUri(BOOL* v) override {
    *v = link_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_LinkUri(LPWSTR* v) override {
    return copyOut(link_.value_or(""), v);
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRequestedForMainFrame(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_PageUri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FrameUri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasLinkText(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_LinkText(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasSourceUri(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_SourceUri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_SelectionText(LPWSTR*) override { return E_NOTIMPL; }

 private:
  std::optional<std::string> link_;
};

class MenuArgs final : public FakeUnknown<ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  MenuArgs(MenuItems* items, MenuTarget* target)
      : ComObject(IID_ICoreWebView2ContextMenuRequestedEventArgs), items_(items), target_(target) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** v) override {
    *v = items_.get();
    (*v)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** v) override {
    *v = target_.get();
    (*v)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Location(POINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }

 private:
  webview2::Ref<MenuItems> items_;
  webview2::Ref<MenuTarget> target_;
};

// The environment a view belongs to, as far as the context menu needs it: it makes items.
class MenuEnvironment final : public FakeUnknown<ICoreWebView2Environment9> {
 public:
  MenuEnvironment() : ComObject(IID_ICoreWebView2Environment) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    const IID* const versions[] = {&IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                                   &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5,
                                   &IID_ICoreWebView2Environment6, &IID_ICoreWebView2Environment7,
                                   &IID_ICoreWebView2Environment8, &IID_ICoreWebView2Environment9};
    for (const IID* version : versions) {
      if (out != nullptr && IsEqualIID(iid, *version)) {
        *out = static_cast<ICoreWebView2Environment9*>(this);
        AddRef();
        return S_OK;
      }
    }
    return ComObject::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE CreateContextMenuItem(LPCWSTR label, IStream*,
                                                  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind,
                                                  ICoreWebView2ContextMenuItem** item) override {
    if (kind != COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND) return E_INVALIDARG;
    *item = new MenuItem("custom", narrow(label));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                                                     ICoreWebView2WebResourceRequest**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessInfosChanged(ICoreWebView2ProcessInfosChangedEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessInfosChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetProcessInfos(ICoreWebView2ProcessInfoCollection**) override {
    return E_NOTIMPL;
  }
};

std::string textOf(ICoreWebView2ContextMenuItem* item, bool label) {
  LPWSTR text = nullptr;
  if (FAILED(label ? item->get_Label(&text) : item->get_Name(&text)) || text == nullptr) return {};
  std::string out = narrow(text);
  ::CoTaskMemFree(text);
  return out;
}

}  // namespace

std::vector<std::string> FakeContextMenu::names() const {
  std::vector<std::string> out;
  for (auto* item : static_cast<MenuItems*>(items_.get())->items)
    out.push_back(textOf(item, false));
  return out;
}

std::vector<std::string> FakeContextMenu::labels() const {
  std::vector<std::string> out;
  for (auto* item : static_cast<MenuItems*>(items_.get())->items) out.push_back(textOf(item, true));
  return out;
}

bool FakeContextMenu::choose(const std::string& label) {
  for (auto* item : static_cast<MenuItems*>(items_.get())->items) {
    if (textOf(item, true) != label) continue;
    static_cast<MenuItem*>(item)->selected.raise(item, static_cast<IUnknown*>(nullptr));
    return true;
  }
  return false;
}

std::optional<FakeContextMenu> FakeWebView2::contextMenuRequested(
    const std::vector<std::string>& names, std::optional<std::string> link) {
  if (menus_.size() == 0) return std::nullopt;
  auto* items = new MenuItems;
  for (const std::string& name : names) items->items.push_back(new MenuItem(name, name));
  auto* target = new MenuTarget(std::move(link));
  auto* args = new MenuArgs(items, target);
  menus_.raise(static_cast<ICoreWebView2*>(this),
               static_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args));
  FakeContextMenu menu(items);
  args->Release();
  target->Release();
  items->Release();
  return menu;
}

HRESULT FakeWebView2::get_Environment(ICoreWebView2Environment** out) {
  if (afterExit()) return kExited;
  if (environment_ == nullptr) environment_ = new MenuEnvironment;
  *out = environment_;
  environment_->AddRef();
  return S_OK;
}

}  // namespace tavrin::testing
