#include "fake_engine_port.h"

#include <knownfolders.h>

#include <utility>

#include "fake_webview2.h"
#include "platform/windows/windows_known_folders.h"
#include "platform/windows/windows_strings.h"

namespace tavrin::testing {

// The engine's window: a child of the screen's, of one colour. It takes the test's scripted
// step, since a test in another process can find it and post to it.
class FakeEnginePort::Host final : public webview2::WebViewHost {
 public:
  Host(FakeEnginePort& port, HWND parent, WebViewControllerPtr controller)
      : controller_(std::move(controller)) {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &Host::proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.hbrBackground = ::CreateSolidBrush(kFakePageColour);
      wc.lpszClassName = kFakePageClass;
      return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    window_ = ::CreateWindowExW(0, kFakePageClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                                nullptr, ::GetModuleHandleW(nullptr), &port);
  }
  ~Host() override { ::DestroyWindow(window_); }

  WebViewControllerPtr controller() const override { return controller_; }
  void setBounds(const RECT& bounds) override {
    ::SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void setVisible(bool visible) override { ::ShowWindow(window_, visible ? SW_SHOW : SW_HIDE); }
  void focus() override { ::SetFocus(window_); }
  void setSeeThrough(bool) override {}
  void setKeyListener(webview2::KeyListener) override {}

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    static const UINT follow = ::RegisterWindowMessageW(kFollowUnknownSchemeMessage);
    if (message == WM_NCCREATE) {
      ::SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    static const UINT download = ::RegisterWindowMessageW(kStartDownloadMessage);
    if (message == follow || message == download) {
      auto* port = reinterpret_cast<FakeEnginePort*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (port != nullptr) message == follow ? port->followUnknownScheme() : port->startDownload();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  WebViewControllerPtr controller_;
  HWND window_ = nullptr;
};

FakeEnginePort::FakeEnginePort() : view_(new FakeWebView2), watch_(downloads_.watch(view_)) {}

FakeEnginePort::~FakeEnginePort() {
  *alive_ = false;
  watch_.reset();
  view_->Release();
}

void FakeEnginePort::createView(
    HWND parent, const std::string& initialUrl, WebViewHandlers handlers,
    std::function<void(Result<std::unique_ptr<webview2::WebViewHost>>)> done) {
  handlers_ = std::move(handlers);
  loaded_ = false;
  std::weak_ptr<bool> alive = alive_;
  // Each step on a turn of its own, as the engine's events come.
  auto step = [this, alive](std::function<void()> fn) {
    loop_.post([alive, fn = std::move(fn)] {
      if (auto a = alive.lock(); a && *a) fn();
    });
  };
  step([this, parent, done] {
    controller_ = std::make_shared<FakeEngineController>(loop_);
    auto host = std::make_unique<Host>(*this, parent, controller_);
    if (handlers_.onCreated) handlers_.onCreated(controller_);
    done(std::unique_ptr<webview2::WebViewHost>(std::move(host)));
  });
  const std::optional<std::string> url = initialUrl;
  step([this, url] {
    if (handlers_.onLoadStart) handlers_.onLoadStart(controller_, url);
  });
  step([this] {
    if (handlers_.onProgress) handlers_.onProgress(controller_, 30);
  });
  step([this, url] {
    if (handlers_.onLoadCommitted) handlers_.onLoadCommitted(controller_, url);
  });
  step([this, url] {
    if (handlers_.onProgress) handlers_.onProgress(controller_, 100);
    if (handlers_.onLoadStop) handlers_.onLoadStop(controller_, url);
    loaded_ = true;
    if (followWhenLoaded_) followUnknownScheme();
  });
}

// The engine asks whether to follow the link; allowed, it cannot show the scheme and says so.
void FakeEnginePort::followUnknownScheme() {
  if (!loaded_) {
    followWhenLoaded_ = true;
    return;
  }
  followWhenLoaded_ = false;
  if (!handlers_.onNavigation) return;
  NavigationAction action;
  action.url = kUnknownSchemeUrl;
  action.userGesture = true;
  std::weak_ptr<bool> alive = alive_;
  handlers_.onNavigation(controller_, action, [this, alive](NavigationDecision decision) {
    if (decision != NavigationDecision::Allow) return;
    loop_.post([this, alive] {
      auto a = alive.lock();
      if (!a || !*a || !handlers_.onLoadError) return;
      handlers_.onLoadError(controller_, kUnknownSchemeUrl,
                            Error{Error::Kind::UnknownUrlScheme, "net::ERR_UNKNOWN_URL_SCHEME"});
    });
  });
}

// The engine would save the file in the Downloads folder; told another place, it writes there,
// a turn later, and completes.
void FakeEnginePort::startDownload() {
  auto* operation = new FakeDownloadOperation;
  const std::string data = kFakeDownloadData;
  operation->total = static_cast<INT64>(data.size());
  const std::string folder = windows::knownFolder(FOLDERID_Downloads).value_or("C:\\");
  view_->downloadStarting(operation, folder + "\\" + kFakeDownloadName)->Release();
  std::weak_ptr<bool> alive = alive_;
  loop_.post([alive, operation, data] {
    auto a = alive.lock();
    if (a && *a && operation->state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
      HANDLE h = ::CreateFileW(windows::widen(operation->resultFilePath).c_str(), GENERIC_WRITE, 0,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD written = 0;
      ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
      ::CloseHandle(h);
      operation->receive(static_cast<INT64>(written));
      operation->complete();
    }
    operation->Release();
  });
}

}  // namespace tavrin::testing
