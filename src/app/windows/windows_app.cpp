#include "app/windows/windows_app.h"

#include <utility>

#include "core/log.h"
#include "pages/screen_services.h"
#include "views/win32/intro_page.h"
#include "views/win32/navbar.h"
#include "views/win32/startup_failure_window.h"
#include "views/win32/web_page.h"
#include "views/win32/win32_drawing.h"

namespace tavrin {

WindowsApp::WindowsApp(HINSTANCE instance, AppConfig config, webview2::WebEnginePort& engine)
    : instance_(instance), config_(std::move(config)), engine_(engine) {}

WindowsApp::~WindowsApp() {
  navigator_.reset();
  if (window_ != nullptr) ::DestroyWindow(window_);
}

int WindowsApp::run() {
  std::optional<StartupFailure> failure;
  bool ended = false;
  startUp(StartupSteps{documents_, store_, [] {}, [this] { startRoot(); }},
          [&](std::optional<StartupFailure> f) {
            failure = std::move(f);
            ended = true;
          });
  MSG msg;
  while (!(ended && failure) && !closed_ && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  if (failure) {
    const std::string line = startupFailureLine(*failure);
    logWarning(line);
    runStartupFailureWindow(instance_, failure->error.message, std::nullopt);
    return 1;
  }
  return 0;
}

void WindowsApp::startRoot() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance_;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = kWindowClass;
  wc.hIcon = ::LoadIconW(instance_, MAKEINTRESOURCEW(1));
  ::RegisterClassExW(&wc);

  window_ = ::CreateWindowExW(0, kWindowClass, L"Tavrin", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, kDefaultWidth, kDefaultHeight, nullptr,
                              nullptr, instance_, this);
  if (window_ == nullptr) {
    logWarning("tavrin: the main window could not be made");
    closed_ = true;
    return;
  }
  // The default size in logical pixels, now that the window's DPI is known.
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<GetDpi>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const int dpi = getDpi != nullptr ? static_cast<int>(getDpi(window_)) : 96;
  // As it was when last closed, else the default size.
  const std::optional<ViewState::Window> kept = viewState_.window();
  const int width = kept ? kept->width : kDefaultWidth;
  const int height = kept ? kept->height : kDefaultHeight;
  ::SetWindowPos(window_, nullptr, 0, 0, MulDiv(width, dpi, 96), MulDiv(height, dpi, 96),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (const auto& [which, metric] : {std::pair{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}}) {
    const int size = ::GetSystemMetrics(metric);
    if (HANDLE icon = ::LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size,
                                   LR_DEFAULTCOLOR | LR_SHARED)) {
      ::SendMessageW(window_, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    }
  }

  navigator_ = std::make_unique<Win32Navigator>(window_, loop_);
  ScreenBuilder webPage = [this] { return makeWebPage(); };
  navigator_->replaceAll(
      [this, webPage] { return std::make_unique<IntroPage>(loop_, *navigator_, webPage); });
  ::ShowWindow(window_, kept && kept->maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  ::UpdateWindow(window_);
}

void WindowsApp::keepWindowState() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (!::GetWindowPlacement(window_, &placement)) return;
  // The size it has when not maximised, in the logical pixels it was made with.
  const RECT& normal = placement.rcNormalPosition;
  const UINT dpi = win32::dpiOf(window_);
  const ViewState::Window kept{::MulDiv(normal.right - normal.left, 96, static_cast<int>(dpi)),
                               ::MulDiv(normal.bottom - normal.top, 96, static_cast<int>(dpi)),
                               placement.showCmd == SW_SHOWMAXIMIZED || ::IsZoomed(window_)};
  const Status saved = viewState_.saveWindow(kept);
  if (!saved.ok()) logWarning("The window's size could not be kept: " + saved.error().message);
}

// Built by the intro a second after its first paint; the engine's view comes a little later.
std::unique_ptr<Screen> WindowsApp::makeWebPage() {
  auto probe = [this](std::function<void(Result<bool>)> done) {
    probe_.internetok(std::move(done));
  };
  return std::make_unique<WebPage>(
      ScreenServices{config_, *navigator_, store_, launcher_, loop_, probe}, engine_,
      config_.homeUrl, &viewState_, PageDownloads{downloadFolder_, fileManager_, fileOpener_});
}

LRESULT CALLBACK WindowsApp::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WindowsApp*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      if (self && self->navigator_) self->navigator_->layout();
      return 0;
    case WM_MOVE:
      // What floats over the page in windows of its own goes with it.
      notifyOwnedWindowsMoved(window);
      return 0;
    case WM_DPICHANGED:
      if (self) {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        if (self->navigator_) self->navigator_->layout();
      }
      return 0;
    case WM_CLOSE:
      if (self) self->keepWindowState();
      // The screens leave while the window is still whole.
      if (self) self->navigator_.reset();
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (self) {
        self->window_ = nullptr;
        self->closed_ = true;
      }
      ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tavrin
