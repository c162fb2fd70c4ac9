#include "views/win32/web_page.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "core/log.h"
#include "core/look.h"
#include "pages/permission_rules.h"
#include "pages/permission_store.h"
#include "pages/zoom_rules.h"
#include "platform/windows/windows_strings.h"
#include "views/win32/win32_accessible.h"
#include "views/win32/win32_drawing.h"

namespace tavrin {
namespace {

constexpr wchar_t kPageClass[] = L"TavrinWebPage";
constexpr wchar_t kLayerClass[] = L"TavrinWebPageLayer";
constexpr int kTryAgainId = 1;
constexpr int kWaitId = 2;

constexpr uint32_t kOfflineRed = 0xFFF44336;
constexpr COLORREF kWhite = RGB(0xff, 0xff, 0xff);

// Logical pixels, as on GTK.
constexpr int kProgressHeight = 3;
constexpr int kTextSize = 15;
constexpr int kTitleSize = 22;
constexpr int kNoticeMargin = 24;
constexpr int kNoticeSpacing = 16;
constexpr int kButtonPadX = 20;
constexpr int kButtonPadY = 8;
constexpr int kButtonRadius = 4;
constexpr int kButtonGap = 8;
// The notice's lines are about 56 characters long at most.
constexpr int kNoticeChars = 56;

void show(HWND window, bool shown) {
  if (window != nullptr && (::IsWindowVisible(window) != FALSE) != shown) {
    ::ShowWindow(window, shown ? SW_SHOWNA : SW_HIDE);
  }
}

// The height `text` takes in `font` when wrapped at `width`.
int wrappedHeight(HDC dc, HFONT font, const std::wstring& text, int width) {
  HGDIOBJ old = ::SelectObject(dc, font);
  RECT r{0, 0, width, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
  ::SelectObject(dc, old);
  return r.bottom;
}

std::wstring windowText(HWND w) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The standard buttons' own procedure, under the notice buttons' keys.
WNDPROC& noticeButtonsOwnProc() {
  static WNDPROC original = nullptr;
  return original;
}

}  // namespace

WebPage::WebPage(ScreenServices services, webview2::WebEnginePort& engine, std::string pageUrl,
                 ViewState* viewState, std::optional<PageDownloads> downloads)
    : services_(std::move(services)),
      engine_(engine),
      pageUrl_(std::move(pageUrl)),
      viewState_(viewState),
      downloads_(downloads) {
  state_ = std::make_unique<WebPageState>(
      services_, WebPageState::View{[this] { return window_ != nullptr; }, [this] { render(); }});
}

WebPage::~WebPage() {
  // The zoom as the person left it, with the keys or the wheel (the engine's own).
  if (viewState_ && view_) {
    const double zoom = view_->controller()->zoomLevel();
    if (zoom != viewState_->zoom()) viewState_->saveZoom(zoom);
  }
  navbar_.reset();
  downloadsView_.reset();
  balloons_.reset();
  view_.reset();
  if (window_) {
    HWND window = window_;
    window_ = nullptr;  // the state no longer renders
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    for (HWND layer : {offline_, notice_, progress_}) {
      if (layer) ::SetWindowLongPtrW(layer, GWLP_USERDATA, 0);
    }
    ::DestroyWindow(window);
  }
  state_.reset();
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(textFont_), static_cast<HGDIOBJ>(titleFont_),
                    static_cast<HGDIOBJ>(buttonFont_), static_cast<HGDIOBJ>(red_),
                    static_cast<HGDIOBJ>(white_)}) {
    if (o) ::DeleteObject(o);
  }
}

HWND WebPage::create(HWND parent) {
  static const bool registered = (win32::registerClass(kPageClass, &WebPage::pageProc),
                                  win32::registerClass(kLayerClass, &WebPage::layerProc), true);
  (void)registered;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  window_ = ::CreateWindowExW(0, kPageClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0,
                              0, 0, 0, parent, nullptr, instance, this);
  red_ = ::CreateSolidBrush(win32::rgb(kOfflineRed));
  white_ = ::CreateSolidBrush(kWhite);

  offline_ = makeLayer(0);
  // Beneath the page, which must not clip it away: the page shows it where it draws nothing.
  ::SetWindowLongPtrW(offline_, GWL_STYLE,
                      ::GetWindowLongPtrW(offline_, GWL_STYLE) & ~WS_CLIPSIBLINGS);
  offlineText_ = ::CreateWindowExW(0, L"Static", L"You are offline",
                                   WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, 0, 0, 0, 0,
                                   offline_, nullptr, instance, nullptr);
  notice_ = makeLayer(0);
  for (HWND* label : {&noticeTitle_, &noticeText_}) {
    *label = ::CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX,
                               0, 0, 0, 0, notice_, nullptr, instance, nullptr);
  }
  tryAgain_ = ::CreateWindowExW(
      0, L"Button", L"Try again", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 0, 0,
      notice_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTryAgainId)), instance, nullptr);
  wait_ = ::CreateWindowExW(0, L"Button", L"Wait", WS_CHILD | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 0, 0,
                            notice_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kWaitId)),
                            instance, nullptr);
  // The notice takes the keyboard when it shows: the page's keys (F5 after a crash) work there.
  for (HWND button : {tryAgain_, wait_}) {
    noticeButtonsOwnProc() = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WebPage::noticeButtonProc)));
  }
  progress_ = makeLayer(0);
  ::EnableWindow(progress_, FALSE);  // the strip takes no input
  ensureFonts();
  if (downloads_) {
    downloadsView_ = std::make_unique<DownloadsView>(
        DownloadsView::Deps{engine_.downloads(), downloads_->folder, downloads_->fileManager,
                            downloads_->opener, services_.loop},
        window_, [this] {
          if (view_) view_->focus();
        });
    downloadsView_->setTabOut([this](bool forward) {
      if (!view_) return false;
      tabFrom(::GetFocus(), forward);
      return true;
    });
    downloadsView_->setKeys([this](UINT virtualKey) { return onOwnKey(virtualKey); });
  }

  // The sites' permission requests: the same rules and prompt as on Linux, the answers kept
  // beside the window's state (%LOCALAPPDATA%\Tavrin).
  auto store = std::make_shared<PermissionStore>(
      viewState_ ? std::filesystem::path(viewState_->path()).parent_path().string()
                 : PermissionStore::defaultDirectory());
  store->load();
  auto rules = std::make_shared<PermissionRules>(services_.navigator, store);
  WebViewHandlers handlers = state_->handlers();
  handlers.onPermissionRequest = [rules](WebViewControllerPtr, PermissionRequest request,
                                         PermissionAnswer answer) {
    rules->decide(request, std::move(answer));
  };
  engine_.createView(window_, pageUrl_, std::move(handlers),
                     alive_.guard([this](Result<std::unique_ptr<webview2::WebViewHost>> made) {
                       onViewMade(std::move(made));
                     }));
  render();
  return window_;
}

HWND WebPage::makeLayer(DWORD style) {
  HWND layer = ::CreateWindowExW(0, kLayerClass, L"", WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0,
                                 0, window_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ::SetWindowLongPtrW(layer, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return layer;
}

void WebPage::onViewMade(Result<std::unique_ptr<webview2::WebViewHost>> made) {
  if (!made.ok()) {
    logWarning("The web view could not be made: " + made.error().message);
    return;
  }
  view_ = std::move(made.value());
  view_->setKeyListener([this](const webview2::KeyPress& key) { return onKey(key); });
  view_->setFocusLeavingListener([this](bool forward) { tabFrom(nullptr, forward); });
  // The page's notifications (from a site allowed to show them) through the system, with
  // the program's icon; a click brings the main window forward.
  balloons_ = std::make_unique<NotificationBalloons>(
      ::GetAncestor(window_, GA_ROOT),
      ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)));
  view_->setNotificationListener(
      [this](std::shared_ptr<webview2::PageNotification> n) { balloons_->show(std::move(n)); });
  if (viewState_ && viewState_->zoom() != 1.0)
    view_->controller()->setZoomLevel(viewState_->zoom());
  render();
}

std::vector<HWND> WebPage::tabStops() const {
  std::vector<HWND> stops;
  if (navbar_) {
    for (HWND button : {navbar_->homeButton(), navbar_->backButton()}) {
      if (::IsWindowVisible(button) && ::IsWindowEnabled(button)) stops.push_back(button);
    }
  }
  if (downloadsView_) {
    for (HWND button : downloadsView_->buttons()) stops.push_back(button);
  }
  return stops;
}

// Tab goes round the page, the bar's buttons, then the notices' (Shift+Tab the other way); past
// either end the page takes the keyboard again at its first or last stop. `from` is nullptr
// when the page is left.
void WebPage::tabFrom(HWND from, bool forward) {
  const std::vector<HWND> stops = tabStops();
  const auto at = std::find(stops.begin(), stops.end(), from);
  HWND to = nullptr;
  if (from == nullptr || at == stops.end()) {
    if (!stops.empty()) to = forward ? stops.front() : stops.back();
  } else if (forward && at + 1 != stops.end()) {
    to = *(at + 1);
  } else if (!forward && at != stops.begin()) {
    to = *(at - 1);
  }
  if (to != nullptr) {
    ::SetFocus(to);
  } else if (view_) {
    view_->focusFrom(forward);
  }
}

bool WebPage::onKey(const webview2::KeyPress& key) {
  // F6 and Shift+F6: from the page to the download notices.
  if (key.virtualKey == VK_F6 && !key.ctrl && !key.alt && !key.win) {
    return downloadsView_ && downloadsView_->focus();
  }
  return onPageKey(key);
}

// The bar's and the notices' buttons have the keyboard: the same keys as in the page. None of
// them is a key a button uses itself (Space, Enter, Tab, the arrows alone).
bool WebPage::onOwnKey(UINT virtualKey) {
  const auto held = [](int vk) { return ::GetKeyState(vk) < 0; };
  return onPageKey(webview2::KeyPress{virtualKey, held(VK_CONTROL), held(VK_MENU), held(VK_SHIFT),
                                      held(VK_LWIN) || held(VK_RWIN)});
}

bool WebPage::onPageKey(const webview2::KeyPress& key) {
  const auto pageKey = [](UINT vk) {
    switch (vk) {
      case VK_F5:
        return PageKey::F5;
      case 'R':
        return PageKey::R;
      case VK_LEFT:
        return PageKey::Left;
      case VK_RIGHT:
        return PageKey::Right;
      case VK_HOME:
        return PageKey::Home;
      case VK_OEM_PLUS:
      case VK_ADD:
        return PageKey::Plus;
      case VK_OEM_MINUS:
      case VK_SUBTRACT:
        return PageKey::Minus;
      case '0':
      case VK_NUMPAD0:
        return PageKey::Zero;
      case 'F':
        return PageKey::F;
      case 'P':
        return PageKey::P;
      case 'W':
        return PageKey::W;
      case 'Q':
        return PageKey::Q;
      default:
        return PageKey::Other;
    }
  };
  const PageCommand command =
      pageCommandFor(KeyChord{pageKey(key.virtualKey), key.ctrl, key.alt, key.shift, key.win});
  // Finding and printing are the engine's own, with its find bar and print dialog.
  if (command == PageCommand::None || command == PageCommand::Find ||
      command == PageCommand::Print) {
    return false;
  }
  run(command);
  return true;
}

void WebPage::run(PageCommand command) {
  const WebViewControllerPtr controller = view_ ? view_->controller() : nullptr;
  if (!controller) return;
  switch (command) {
    case PageCommand::Reload:
      state_->reload();
      break;
    case PageCommand::ReloadBypassingCache:
      state_->reload(true);
      break;
    // Through the bar when there is one, so that it follows at once.
    case PageCommand::Back:
      navbar_ ? navbar_->back() : controller->goBack();
      break;
    case PageCommand::Forward:
      controller->goForward();
      break;
    case PageCommand::Home:
      navbar_ ? navbar_->home() : controller->loadUrl(services_.config.homeUrl);
      break;
    case PageCommand::ZoomIn:
      setZoom(zoomIn(controller->zoomLevel()));
      break;
    case PageCommand::ZoomOut:
      setZoom(zoomOut(controller->zoomLevel()));
      break;
    case PageCommand::ZoomReset:
      setZoom(1.0);
      break;
    case PageCommand::CloseWindow:
      ::PostMessageW(::GetAncestor(window_, GA_ROOT), WM_CLOSE, 0, 0);
      break;
    case PageCommand::None:
    case PageCommand::Find:
    case PageCommand::Print:
      break;
  }
}

void WebPage::setZoom(double level) {
  view_->controller()->setZoomLevel(level);
  if (viewState_) viewState_->saveZoom(level);
}

void WebPage::ensureFonts() {
  const UINT dpi = win32::dpiOf(window_);
  if (textFont_ != nullptr && fontDpi_ == dpi) return;
  for (HFONT* font : {&textFont_, &titleFont_, &buttonFont_}) {
    if (*font) ::DeleteObject(*font);
  }
  // Lato 500 15 px for the words, 700 22 px for the notice's heading, 700 on the button.
  textFont_ = win32::makeFont(L"Lato", kTextSize, 500, dpi);
  titleFont_ = win32::makeFont(L"Lato", kTitleSize, FW_BOLD, dpi);
  buttonFont_ = win32::makeFont(L"Lato", kTextSize, FW_BOLD, dpi);
  fontDpi_ = dpi;
  ::SendMessageW(offlineText_, WM_SETFONT, reinterpret_cast<WPARAM>(textFont_), FALSE);
  ::SendMessageW(noticeTitle_, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), FALSE);
  ::SendMessageW(noticeText_, WM_SETFONT, reinterpret_cast<WPARAM>(textFont_), FALSE);
  ::SendMessageW(tryAgain_, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont_), FALSE);
  ::SendMessageW(wait_, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont_), FALSE);
}

void WebPage::render() {
  if (window_ == nullptr) return;
  const WebPageState::Fields& f = state_->fields();
  const bool offlineShown = f.showConnectionBanner && !f.isOnline;
  const bool offlineWasShown = ::IsWindowVisible(offline_) != FALSE;
  show(offline_, offlineShown);
  // Said by screen readers as it shows, wherever the focus is.
  if (offlineShown && !offlineWasShown) {
    ::NotifyWinEvent(EVENT_SYSTEM_ALERT, offline_, OBJID_CLIENT, CHILDID_SELF);
  }
  if (view_) view_->setSeeThrough(offlineShown);

  // A failed load, the page's process ended, a page not answering: the notice says which.
  const std::optional<PageNotice> notice = state_->notice();
  const bool noticeShown = notice.has_value();
  if (noticeShown) {
    const FailureNotice& words = notice->words;
    ::SetWindowTextW(noticeTitle_, windows::widen(words.title).c_str());
    ::SetWindowTextW(noticeText_, windows::widen(words.message).c_str());
    ::SetWindowTextW(notice_, windows::widen(words.title).c_str());  // the notice's name
    ::SetWindowTextW(tryAgain_, windows::widen(notice->action).c_str());
    show(wait_, notice->offersWait);
  }
  if (noticeShown != (::IsWindowVisible(notice_) != FALSE)) {
    show(notice_, noticeShown);
    if (noticeShown) ::NotifyWinEvent(EVENT_SYSTEM_ALERT, notice_, OBJID_CLIENT, CHILDID_SELF);
    // Into the notice, as on GTK, but without bringing a window in the background forward.
    if (noticeShown && ::GetActiveWindow() == ::GetAncestor(window_, GA_ROOT)) {
      ::SetFocus(tryAgain_);
    }
  }

  show(progress_, f.progress < 1.0);
  ::InvalidateRect(progress_, nullptr, FALSE);

  const std::string position = f.barPosition.value_or("");
  if (!navbar_ && (position == "top" || position == "bottom" || position == "right")) {
    navbar_ = std::make_unique<Navbar>(services_.config, services_.navigator, position, window_);
    navbar_->setTabOut([this](bool forward) {
      if (!view_) return false;
      tabFrom(::GetFocus(), forward);
      return true;
    });
    navbar_->setKeys([this](UINT virtualKey) { return onOwnKey(virtualKey); });
  }
  if (navbar_) navbar_->describe(f.webViewController);
  layout();
  restack();
}

void WebPage::layout() {
  if (window_ == nullptr) return;
  ensureFonts();
  RECT r;
  ::GetClientRect(window_, &r);
  // The page fills the screen; the bar floats above it.
  if (view_) view_->setBounds(r);
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  ::SetWindowPos(offline_, nullptr, 0, 0, r.right, r.bottom, flags);
  ::SetWindowPos(offlineText_, nullptr, 0, 0, r.right, r.bottom, flags);
  ::SetWindowPos(notice_, nullptr, 0, 0, r.right, r.bottom, flags);
  layoutNotice(r.right, r.bottom);
  ::SetWindowPos(progress_, nullptr, 0, 0, r.right,
                 win32::scaled(kProgressHeight, win32::dpiOf(window_)), flags);
  if (downloadsView_) downloadsView_->place();
  if (navbar_) navbar_->place();
}

// A column in the middle: heading, sentence, button, 16 px apart, wrapped at a line's length.
void WebPage::layoutNotice(int width, int height) {
  const UINT dpi = win32::dpiOf(window_);
  HDC dc = ::GetDC(notice_);
  HGDIOBJ old = ::SelectObject(dc, textFont_);
  SIZE em{};
  ::GetTextExtentPoint32W(dc, L"x", 1, &em);
  ::SelectObject(dc, old);
  const int column = std::max(1, std::min(static_cast<int>(em.cx) * kNoticeChars,
                                          width - 2 * win32::scaled(kNoticeMargin, dpi)));
  const int titleHeight = wrappedHeight(dc, titleFont_, windowText(noticeTitle_), column);
  const int textHeight = wrappedHeight(dc, textFont_, windowText(noticeText_), column);
  old = ::SelectObject(dc, buttonFont_);
  const auto sizeOf = [&](HWND button) {
    const std::wstring label = windowText(button);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &size);
    return SIZE{size.cx + 2 * win32::scaled(kButtonPadX, dpi),
                size.cy + 2 * win32::scaled(kButtonPadY, dpi)};
  };
  const SIZE action = sizeOf(tryAgain_);
  const bool waits = (::GetWindowLongPtrW(wait_, GWL_STYLE) & WS_VISIBLE) != 0;
  const SIZE wait = waits ? sizeOf(wait_) : SIZE{-win32::scaled(kButtonGap, dpi), 0};
  ::SelectObject(dc, old);
  ::ReleaseDC(notice_, dc);

  const int gap = win32::scaled(kNoticeSpacing, dpi);
  const int buttonHeight = action.cy;
  const int total = titleHeight + gap + textHeight + gap + buttonHeight;
  int y = std::max(0, (height - total) / 2);
  const int x = (width - column) / 2;
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  ::SetWindowPos(noticeTitle_, nullptr, x, y, column, titleHeight, flags);
  y += titleHeight + gap;
  ::SetWindowPos(noticeText_, nullptr, x, y, column, textHeight, flags);
  y += textHeight + gap;
  // "Wait" before the action, the pair centred.
  const int row = wait.cx + win32::scaled(kButtonGap, dpi) + action.cx;
  const int left = (width - row) / 2;
  if (waits) ::SetWindowPos(wait_, nullptr, left, y, wait.cx, buttonHeight, flags);
  ::SetWindowPos(tryAgain_, nullptr, left + row - action.cx, y, action.cx, buttonHeight, flags);
}

// The opaque layers over the page are siblings of the engine's window, above it in z-order: a
// child window of the engine's window would be the engine's to manage. Only the bar, which the
// page shows through, is a pop-up of its own (see Navbar). Windows clips a window's
// drawing by the siblings above it only when it carries WS_CLIPSIBLINGS, which the engine's
// window does not set itself, so it gets the style here; ours carry it from the start.
void WebPage::restack() {
  for (HWND child = ::GetWindow(window_, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    const bool ours = child == offline_ || child == notice_ || child == progress_;
    if (ours) continue;
    const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
    if ((style & WS_CLIPSIBLINGS) == 0) {
      ::SetWindowLongPtrW(child, GWL_STYLE, style | WS_CLIPSIBLINGS);
    }
  }
  // The red offline layer lies beneath the page, as on GTK: seen only where the page, made
  // see-through while it shows, draws nothing.
  ::SetWindowPos(offline_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Above the page, bottom to top: the notice, the progress strip, the download notices. The
  // bar floats above all in a window of its own.
  for (HWND layer : {notice_, progress_}) {
    if (layer) {
      ::SetWindowPos(layer, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  // The download notices at the bottom left, above the page and any notice.
  if (downloadsView_) downloadsView_->place();
}

void WebPage::paintLayer(HWND layer, HDC dc) {
  RECT r;
  ::GetClientRect(layer, &r);
  if (layer == offline_) {
    ::FillRect(dc, &r, red_);
  } else if (layer == progress_) {
    // As GTK's strip: the done part in brandColor over a white trough.
    const double done = std::clamp(state_->fields().progress, 0.0, 1.0);
    const int split = static_cast<int>(std::lround(done * r.right));
    win32::fill(dc, RECT{0, 0, split, r.bottom}, win32::rgb(brandColor));
    win32::fill(dc, RECT{split, 0, r.right, r.bottom}, kWhite);
  } else {
    ::FillRect(dc, &r, white_);
  }
}

// The action in brandColor with white words; "Wait" outlined in brandColor on white, as on GTK.
void WebPage::drawButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT& r = item.rcItem;
  ::FillRect(dc, &r, white_);
  const bool outlined = item.hwndItem == wait_;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const COLORREF brand = win32::rgb(brandColor);
  COLORREF face = outlined ? kWhite : brand;
  if (pressed)
    face =
        outlined ? win32::blend(brandColor, 0x29, kWhite) : win32::blend(0xFFFFFFFF, 0x29, brand);
  HBRUSH brush = ::CreateSolidBrush(face);
  HPEN pen =
      outlined ? ::CreatePen(PS_SOLID, std::max(1, win32::scaled(1, fontDpi_)), brand) : nullptr;
  HGDIOBJ oldBrush = ::SelectObject(dc, brush);
  HGDIOBJ oldPen = ::SelectObject(dc, pen ? static_cast<HGDIOBJ>(pen) : ::GetStockObject(NULL_PEN));
  const int d = 2 * win32::scaled(kButtonRadius, fontDpi_);
  ::RoundRect(dc, r.left, r.top, r.right + 1, r.bottom + 1, d, d);
  ::SelectObject(dc, oldPen);
  ::SelectObject(dc, oldBrush);
  ::DeleteObject(brush);
  if (pen) ::DeleteObject(pen);
  HGDIOBJ oldFont = ::SelectObject(dc, buttonFont_);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, outlined ? brand : kWhite);
  RECT text = r;
  const std::wstring label = windowText(item.hwndItem);
  ::DrawTextW(dc, label.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, oldFont);
  if ((item.itemState & ODS_FOCUS) != 0) {
    RECT ring = r;
    ::InflateRect(&ring, -2, -2);
    ::DrawFocusRect(dc, &ring);
  }
}

LRESULT CALLBACK WebPage::pageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<WebPage*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<WebPage*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_ERASEBKGND:
      return TRUE;
    case WM_SIZE:
      self->layout();
      return 0;
    case WM_WINDOWPOSCHANGED:
    case WM_ENABLE:
      // Shown, hidden, moved, or put under an alert: the bar follows.
      if (self->navbar_) self->navbar_->place();
      break;
    case WM_DPICHANGED_AFTERPARENT:
      self->layout();
      ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps;
      HDC dc = message == WM_PAINT ? ::BeginPaint(window, &ps) : reinterpret_cast<HDC>(wparam);
      RECT r;
      ::GetClientRect(window, &r);
      ::FillRect(dc, &r, self->white_);  // until the page draws
      if (message == WM_PAINT) {
        ::EndPaint(window, &ps);
        // Only a paint on screen counts: the navigator's fade also prints the screen beforehand.
        // The state starts its probes on a turn of its own, not inside the paint.
        if (!self->painted_ && ::IsWindowVisible(window)) {
          self->painted_ = true;
          self->services_.loop.post(self->alive_.guard([self] { self->state_->onFirstFrame(); }));
        }
      }
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK WebPage::noticeButtonProc(HWND button, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
    auto* self =
        reinterpret_cast<WebPage*>(::GetWindowLongPtrW(::GetParent(button), GWLP_USERDATA));
    if (self != nullptr && self->onOwnKey(static_cast<UINT>(wparam))) return 0;
  }
  return ::CallWindowProcW(noticeButtonsOwnProc(), button, message, wparam, lparam);
}

LRESULT CALLBACK WebPage::layerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WebPage*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_ERASEBKGND:
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      self->paintLayer(window, dc);
      ::EndPaint(window, &ps);
      // The offline layer is not clipped by what lies above it: the strip draws itself again.
      if (window == self->offline_ && ::IsWindowVisible(self->progress_)) {
        ::RedrawWindow(self->progress_, nullptr, nullptr, RDW_INVALIDATE);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      self->paintLayer(window, reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      ::SetBkMode(dc, TRANSPARENT);
      if (window == self->offline_) {
        ::SetTextColor(dc, kWhite);
        return reinterpret_cast<LRESULT>(self->red_);
      }
      ::SetTextColor(dc, win32::rgb(brandColor));
      return reinterpret_cast<LRESULT>(self->white_);
    }
    case WM_DRAWITEM:
      self->drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_GETOBJECT: {
      // The offline layer and the failed-load notice are alerts, the notice named by its title
      // and described by its words; the strip is a progress bar with its percentage.
      win32::AccessibleFacts facts;
      std::optional<std::wstring> value;
      if (window == self->offline_) {
        facts = {ROLE_SYSTEM_ALERT, L"You are offline", {}};
      } else if (window == self->notice_) {
        facts = {ROLE_SYSTEM_ALERT, windowText(self->noticeTitle_), windowText(self->noticeText_)};
      } else if (window == self->progress_) {
        const double done = std::clamp(self->state_->fields().progress, 0.0, 1.0);
        facts = {ROLE_SYSTEM_PROGRESSBAR, L"Page loading", {}};
        value = std::to_wstring(std::lround(done * 100)) + L"%";
      }
      if (LRESULT answer =
              win32::answerGetObject(window, wparam, lparam, std::move(facts), std::move(value))) {
        return answer;
      }
      break;
    }
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == kTryAgainId) {
        self->state_->reload();
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == kWaitId) {
        self->state_->waitForPage();
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tavrin
