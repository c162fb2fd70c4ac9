#include "fake_engine_port.h"

#include <utility>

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
    if (message == follow) {
      auto* port = reinterpret_cast<FakeEnginePort*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (port != nullptr) port->followUnknownScheme();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  WebViewControllerPtr controller_;
  HWND window_ = nullptr;
};

FakeEnginePort::FakeEnginePort() = default;

FakeEnginePort::~FakeEnginePort() {
  *alive_ = false;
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

}  // namespace tavrin::testing
