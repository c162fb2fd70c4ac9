#include "platform/webview2/webview2_downloads.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <WebView2.h>
// clang-format on

#include <functional>
#include <optional>

#include "core/log.h"
#include "platform/webview2/com.h"
#include "platform/windows/windows_strings.h"

namespace tavrin::webview2 {
namespace {

using windows::narrow;
using windows::widen;

// A handler object the engine calls back; `fn` does the work.
template <typename Interface, typename... Args>
class Handler final : public ComObject<Interface> {
 public:
  Handler(REFIID iid, std::function<HRESULT(Args...)> fn)
      : ComObject<Interface>(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

using StartingHandler = Handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                ICoreWebView2DownloadStartingEventArgs*>;
using BytesHandler = Handler<ICoreWebView2BytesReceivedChangedEventHandler,
                             ICoreWebView2DownloadOperation*, IUnknown*>;
using StateHandler =
    Handler<ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*, IUnknown*>;

std::wstring takeWide(LPWSTR text) {
  std::wstring out = text != nullptr ? text : L"";
  ::CoTaskMemFree(text);
  return out;
}

struct Failure {
  DownloadFailure kind;
  const char* message;
};

// Why the engine stopped a download, as the screens tell it.
Failure failureOf(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  using F = DownloadFailure;
  switch (reason) {
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED:
      return {F::CancelledByPerson, "Cancelled"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED:
      return {F::DestinationNotWritable, "The file system failed"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED:
      return {F::DestinationNotWritable, "Access is denied"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE:
      return {F::DestinationNotWritable, "No space left on device"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG:
      return {F::DestinationNotWritable, "The file name is too long"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE:
      return {F::DestinationNotWritable, "The file is too large for the drive"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TRANSIENT_ERROR:
      return {F::DestinationNotWritable, "The file was in use"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS:
      return {F::Other, "the file was found to be harmful"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_BLOCKED_BY_POLICY:
      return {F::Other, "downloads of this kind are blocked on this computer"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_SECURITY_CHECK_FAILED:
      return {F::Other, "the system's security check did not pass the file"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH:
      return {F::Other, "the file arrived damaged"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
      return {F::Network, "The network failed"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT:
      return {F::Network, "The connection timed out"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED:
      return {F::Network, "The computer went offline"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN:
      return {F::Network, "The server went down"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH:
      return {F::Network, "The server sent less than it announced"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_INVALID_REQUEST:
      return {F::Other, "the request was not valid"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_BAD_CONTENT:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNEXPECTED_RESPONSE:
      return {F::Other, "the server failed to send the file"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNAUTHORIZED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FORBIDDEN:
      return {F::Other, "the server refused the file"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CERTIFICATE_PROBLEM:
      return {F::Other, "the server's certificate is not trusted"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CROSS_ORIGIN_REDIRECT:
      return {F::Other, "the server sent the download to another site"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN:
      return {F::Other, "the web view was closing"};
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_DOWNLOAD_PROCESS_CRASHED:
      return {F::Other, "the web view's download process ended"};
    default:
      return {F::Other, ""};
  }
}

// Whether two Windows paths name the same file: written alike (ignoring case, as the file
// system does), or, written otherwise ("\\?\" in front, a short name), leading to one file.
bool sameFile(const std::wstring& a, const std::wstring& b) {
  if (::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                             static_cast<int>(b.size()), TRUE) == CSTR_EQUAL) {
    return true;
  }
  const auto identity = [](const std::wstring& path) -> std::optional<BY_HANDLE_FILE_INFORMATION> {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info) != FALSE;
    ::CloseHandle(h);
    return ok ? std::optional(info) : std::nullopt;
  };
  const auto x = identity(a);
  const auto y = identity(b);
  return x && y && x->dwVolumeSerialNumber == y->dwVolumeSerialNumber &&
         x->nFileIndexHigh == y->nFileIndexHigh && x->nFileIndexLow == y->nFileIndexLow;
}

// One download of the engine. Shared with the engine's handlers, which hold it weakly; the
// Download handed out stops it when it goes.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(ICoreWebView2DownloadStartingEventArgs* args, ICoreWebView2DownloadOperation* operation)
      : args_(args), operation_(operation) {}

  void start() {
    // Held until the destination is known: the engine reads the answer once it is completed.
    if (FAILED(args_->GetDeferral(deferral_.out()))) deferral_.reset();
    std::weak_ptr<Core> weak = weak_from_this();
    auto* bytes = new BytesHandler(IID_ICoreWebView2BytesReceivedChangedEventHandler,
                                   [weak](ICoreWebView2DownloadOperation*, IUnknown*) {
                                     if (auto self = weak.lock()) self->onBytes();
                                     return S_OK;
                                   });
    auto* state = new StateHandler(IID_ICoreWebView2StateChangedEventHandler,
                                   [weak](ICoreWebView2DownloadOperation*, IUnknown*) {
                                     if (auto self = weak.lock()) self->onState();
                                     return S_OK;
                                   });
    subscribed_ = SUCCEEDED(operation_->add_BytesReceivedChanged(bytes, &bytesToken_)) &&
                  SUCCEEDED(operation_->add_StateChanged(state, &stateToken_));
    bytes->Release();
    state->Release();
  }

  // Asks the listener where the file goes; an answer given meanwhile is applied at once.
  void ask(const std::string& suggested) {
    if (!stopped_ && events_.destinationAsked) {
      auto f = events_.destinationAsked;
      f(suggested);
    }
  }

  void stop() {
    stopped_ = true;
    events_ = {};
    if (subscribed_) {
      operation_->remove_BytesReceivedChanged(bytesToken_);
      operation_->remove_StateChanged(stateToken_);
      subscribed_ = false;
    }
    // Never left to the engine's own place: a question nobody answered cancels the download.
    if (open()) settle(std::nullopt);
  }

  void setEvents(DownloadEvents events) {
    if (!stopped_) events_ = std::move(events);
  }

  void setDestination(const std::string& path) {
    if (!open()) return;
    destination_ = widen(path);
    settle(destination_);
  }

  void cancel() {
    cancelled_ = true;
    if (open()) {
      settle(std::nullopt);
    } else {
      operation_->Cancel();
    }
  }

  std::uint64_t received() const {
    INT64 n = 0;
    return SUCCEEDED(operation_->get_BytesReceived(&n)) && n > 0 ? static_cast<std::uint64_t>(n)
                                                                 : 0;
  }
  std::uint64_t total() const {
    INT64 n = 0;  // -1 when the server announced no size
    return SUCCEEDED(operation_->get_TotalBytesToReceive(&n)) && n > 0
               ? static_cast<std::uint64_t>(n)
               : 0;
  }

 private:
  // The question is open while the args are held.
  bool open() const { return args_.get() != nullptr; }

  // Answers the engine: the file goes to `path`, or, without one, nowhere.
  void settle(const std::optional<std::wstring>& path) {
    Ref<ICoreWebView2DownloadStartingEventArgs> args = std::move(args_);
    if (path) {
      args->put_ResultFilePath(path->c_str());
    } else {
      args->put_Cancel(TRUE);
    }
    if (Ref<ICoreWebView2Deferral> deferral = std::move(deferral_); deferral.get() != nullptr) {
      deferral->Complete();
    }
  }

  void onBytes() {
    if (ended_ || !events_.progressed) return;
    auto f = events_.progressed;
    f();
  }

  void onState() {
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    if (ended_ || FAILED(operation_->get_State(&state)) ||
        state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
      return;
    }
    ended_ = true;
    auto self = shared_from_this();  // a listener may drop the download
    // A download that ends before it was told where to go was never saved.
    if (open()) settle(std::nullopt);
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
      COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
      operation_->get_InterruptReason(&reason);
      Failure failure = failureOf(reason);
      // Cancelled from here, whatever the engine calls it.
      if (cancelled_) failure = failureOf(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
      if (auto f = events_.failed) f(failure.kind, failure.message);
      return;
    }
    LPWSTR written = nullptr;
    operation_->get_ResultFilePath(&written);
    const std::wstring at = takeWide(written);
    if (destination_.empty() || at.empty() || !sameFile(at, destination_)) {
      // Anywhere else the file is not where the listener holds its place: it is not saved.
      logWarning("The web view saved a download at " + narrow(at) + " instead of " +
                 narrow(destination_));
      if (auto f = events_.failed) {
        f(DownloadFailure::Other, "the web view saved the file elsewhere (" + narrow(at) + ")");
      }
      return;
    }
    if (auto f = events_.finished) f();
  }

  Ref<ICoreWebView2DownloadStartingEventArgs> args_;
  Ref<ICoreWebView2Deferral> deferral_;
  Ref<ICoreWebView2DownloadOperation> operation_;
  EventRegistrationToken bytesToken_{};
  EventRegistrationToken stateToken_{};
  DownloadEvents events_;
  std::wstring destination_;
  bool subscribed_ = false;
  bool stopped_ = false;
  bool cancelled_ = false;
  bool ended_ = false;
};

class WebView2Download final : public Download {
 public:
  explicit WebView2Download(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~WebView2Download() override { core_->stop(); }
  WebView2Download(const WebView2Download&) = delete;
  WebView2Download& operator=(const WebView2Download&) = delete;

  void setEvents(DownloadEvents events) override { core_->setEvents(std::move(events)); }
  void setDestination(const std::string& path) override { core_->setDestination(path); }
  void cancel() override { core_->cancel(); }
  std::uint64_t receivedBytes() const override { return core_->received(); }
  std::uint64_t totalBytes() const override { return core_->total(); }
  double progress() const override {
    const std::uint64_t total = core_->total();
    return total > 0 ? static_cast<double>(core_->received()) / static_cast<double>(total) : 0.0;
  }

 private:
  std::shared_ptr<Core> core_;
};

class ListeningHandle final : public DownloadSource::Listening {
 public:
  ListeningHandle(std::weak_ptr<WebView2Downloads::Listeners> list, std::uint64_t id)
      : list_(std::move(list)), id_(id) {}
  ~ListeningHandle() override {
    if (auto list = list_.lock()) list->remove_if([this](const auto& l) { return l.first == id_; });
  }

 private:
  std::weak_ptr<WebView2Downloads::Listeners> list_;
  std::uint64_t id_;
};

class ViewWatch final : public WebView2Downloads::Watch {
 public:
  ViewWatch(ICoreWebView2_4* view, EventRegistrationToken token) : view_(view), token_(token) {}
  ~ViewWatch() override { view_->remove_DownloadStarting(token_); }

 private:
  Ref<ICoreWebView2_4> view_;
  EventRegistrationToken token_;
};

HRESULT onStarting(const std::weak_ptr<WebView2Downloads::Listeners>& weak,
                   ICoreWebView2DownloadStartingEventArgs* args) {
  // Tavrin's notices show every download; the engine's own UI never does.
  args->put_Handled(TRUE);
  Ref<ICoreWebView2DownloadOperation> operation;
  args->get_DownloadOperation(operation.out());
  auto listeners = weak.lock();
  if (!listeners || listeners->empty() || operation.get() == nullptr) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  LPWSTR enginePath = nullptr;
  args->get_ResultFilePath(&enginePath);
  const std::string suggested = suggestedDownloadName(takeWide(enginePath));

  auto core = std::make_shared<Core>(args, operation.get());
  core->start();
  // Copied: the listener may stop listening while it runs.
  DownloadSource::Listener listener = listeners->back().second;
  listener(std::make_unique<WebView2Download>(core));
  core->ask(suggested);
  return S_OK;
}

}  // namespace

std::unique_ptr<DownloadSource::Listening> WebView2Downloads::listen(Listener listener) {
  const std::uint64_t id = nextListener_++;
  listeners_->emplace_back(id, std::move(listener));
  return std::make_unique<ListeningHandle>(listeners_, id);
}

std::unique_ptr<WebView2Downloads::Watch> WebView2Downloads::watch(ICoreWebView2* view) {
  Ref<ICoreWebView2_4> view4;
  if (view == nullptr ||
      FAILED(view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.out()))) ||
      view4.get() == nullptr) {
    logWarning("This web view cannot report downloads; it shows them itself");
    return nullptr;
  }
  auto* handler =
      new StartingHandler(IID_ICoreWebView2DownloadStartingEventHandler,
                          [weak = std::weak_ptr<Listeners>(listeners_)](
                              ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                            return args != nullptr ? onStarting(weak, args) : E_POINTER;
                          });
  EventRegistrationToken token{};
  const HRESULT hr = view4->add_DownloadStarting(handler, &token);
  handler->Release();
  if (FAILED(hr)) return nullptr;
  return std::make_unique<ViewWatch>(view4.get(), token);
}

std::string suggestedDownloadName(const std::wstring& enginePath) {
  const std::size_t cut = enginePath.find_last_of(L"\\/");
  const std::wstring folder = cut == std::wstring::npos ? L"" : enginePath.substr(0, cut + 1);
  const std::wstring name = cut == std::wstring::npos ? enginePath : enginePath.substr(cut + 1);
  // The engine's number stands before the extension: "name (N).ext" or "name (N)".
  for (std::size_t at = name.rfind(L" ("); at != std::wstring::npos && !folder.empty();
       at = at == 0 ? std::wstring::npos : name.rfind(L" (", at - 1)) {
    std::size_t close = at + 2;
    while (close < name.size() && name[close] >= L'0' && name[close] <= L'9') ++close;
    if (close == at + 2 || close >= name.size() || name[close] != L')') continue;
    if (close + 1 < name.size() && name[close + 1] != L'.') continue;
    const std::wstring plain = name.substr(0, at) + name.substr(close + 1);
    if (::GetFileAttributesW((folder + plain).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return narrow(plain);
    }
  }
  return narrow(name);
}

}  // namespace tavrin::webview2
