#include "views/win32/win32_navigator.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/look.h"
#include "platform/windows/windows_strings.h"
#include "views/win32/win32_accessible.h"
#include "views/win32/win32_drawing.h"

#ifndef PW_RENDERFULLCONTENT
#define PW_RENDERFULLCONTENT 0x00000002
#endif

namespace tavrin {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kFadeClass[] = L"TavrinFade";
constexpr wchar_t kScrimClass[] = L"TavrinAlertScrim";
constexpr wchar_t kCardClass[] = L"TavrinAlert";
constexpr wchar_t kSnackbarClass[] = L"TavrinSnackbar";

constexpr auto kFadeLength = 300ms;
constexpr auto kFadeStep = 16ms;
// The scrim: black at 54 %.
constexpr BYTE kScrimAlpha = 138;
constexpr int kFirstActionId = 100;

// Logical pixels, scaled by the main window's DPI.
constexpr int kCardMinWidth = 280, kCardMaxWidth = 560, kCardMarginX = 40, kCardMarginY = 24;
constexpr int kCardPadding = 24, kTitleGap = 20, kCardRadius = 4;
constexpr int kActionMargin = 8, kActionGap = 8, kActionPadding = 8, kActionHeight = 36;
constexpr int kMinAction = 64;
constexpr int kSnackMargin = 10, kSnackPadX = 16, kSnackPadY = 12, kSnackGap = 2, kSnackRadius = 15;

// Alerts' texts; the snackbar's, in the theme's dark grey, on 20 % grey over white.
const TextStyle kTitleStyle{"Lato", 700, 15, brandColor};
const TextStyle kContentStyle{"Lato", 500, 15, brandColor};
const TextStyle kActionStyle{"Lato", 700, 15, 0xFFFFFFFF};
const TextStyle kSnackTitleStyle{"Lato", 800, 16, 0xDE000000};
const TextStyle kSnackMessageStyle{"Lato", 300, 14, 0xDE000000};
constexpr COLORREF kSnackText = RGB(0x21, 0x21, 0x21);
constexpr COLORREF kSnackBackground = RGB(0xec, 0xec, 0xec);

SIZE textSize(HWND window, HFONT font, const std::wstring& text, int width) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  RECT r{0, 0, width, 0};
  const UINT wrap = width > 0 ? DT_WORDBREAK | DT_EDITCONTROL : DT_SINGLELINE;
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | wrap);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return {r.right, r.bottom};
}

std::wstring textOf(HWND window) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool onWine() {
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

HWND makeChild(const wchar_t* className, const wchar_t* text, DWORD style, HWND parent, int id,
               void* param = nullptr) {
  return ::CreateWindowExW(0, className, text, WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           ::GetModuleHandleW(nullptr), param);
}

// A picture of a window's client area, held as a bitmap.
class Picture {
 public:
  Picture() = default;
  Picture(int width, int height) : width_(width), height_(height) {
    HDC screen = ::GetDC(nullptr);
    bitmap_ = ::CreateCompatibleBitmap(screen, std::max(width, 1), std::max(height, 1));
    ::ReleaseDC(nullptr, screen);
  }
  ~Picture() {
    if (bitmap_) ::DeleteObject(bitmap_);
  }
  Picture(Picture&& other) noexcept { *this = std::move(other); }
  Picture& operator=(Picture&& other) noexcept {
    std::swap(bitmap_, other.bitmap_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    return *this;
  }

  bool empty() const { return bitmap_ == nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Runs `draw` with a memory DC that has the picture selected.
  template <typename Draw>
  void with(Draw draw) const {
    if (bitmap_ == nullptr) return;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, bitmap_);
    draw(dc);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
  }

  void drawTo(HDC target, int x = 0, int y = 0) const {
    with([&](HDC dc) { ::BitBlt(target, x, y, width_, height_, dc, 0, 0, SRCCOPY); });
  }

 private:
  HBITMAP bitmap_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// What a window's client area shows. On Windows PrintWindow with PW_RENDERFULLCONTENT is the one
// way to get a web view's composited picture too. Wine's PrintWindow prints the window alone,
// without its children; but there the windows draw into a surface that the window's DC reads
// back, so what shows is copied from it (`shown` asks for that: the window is on screen).
Picture capture(HWND window, bool shown) {
  RECT r;
  ::GetClientRect(window, &r);
  Picture picture(r.right, r.bottom);
  picture.with([&](HDC dc) {
    if (shown && onWine()) {
      HDC source = ::GetDC(window);
      ::BitBlt(dc, 0, 0, r.right, r.bottom, source, 0, 0, SRCCOPY);
      ::ReleaseDC(window, source);
    } else {
      ::PrintWindow(window, dc, PW_CLIENTONLY | PW_RENDERFULLCONTENT);
    }
  });
  return picture;
}

// Lays `top` over `target` at `alpha` (0 to 255).
void blend(HDC target, const Picture& top, BYTE alpha) {
  top.with([&](HDC dc) {
    const BLENDFUNCTION f{AC_SRC_OVER, 0, alpha, 0};
    ::GdiAlphaBlend(target, 0, 0, top.width(), top.height(), dc, 0, 0, top.width(), top.height(),
                    f);
  });
}

void darken(Picture& picture) {
  Picture black(1, 1);
  black.with([](HDC dc) { ::SetPixel(dc, 0, 0, RGB(0, 0, 0)); });
  picture.with([&](HDC target) {
    black.with([&](HDC dc) {
      const BLENDFUNCTION f{AC_SRC_OVER, 0, kScrimAlpha, 0};
      ::GdiAlphaBlend(target, 0, 0, picture.width(), picture.height(), dc, 0, 0, 1, 1, f);
    });
  });
}

double easeOutQuad(double t) {
  return t * (2.0 - t);
}

}  // namespace

// The fade: a window over the screens showing the old picture with the new one laid over it,
// more opaque at each step. A child window cannot be made translucent everywhere (layered child
// windows need Windows 8's manifest entry and Wine draws them opaque), so the blending is done
// in the pictures instead.
struct Win32Navigator::Fade {
  HWND overlay = nullptr;
  Picture from, to, frame;
  std::chrono::steady_clock::time_point start;

  ~Fade() {
    if (overlay) {
      ::SetWindowLongPtrW(overlay, GWLP_USERDATA, 0);
      ::DestroyWindow(overlay);
    }
  }

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* fade = reinterpret_cast<Fade*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_ERASEBKGND) return TRUE;
    if (message == WM_PAINT) {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      if (fade) fade->frame.drawTo(dc);
      ::EndPaint(window, &ps);
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
};

// One alert. It lies over the screens as a child window of the main window: above the web view's
// own child window in the z-order, moving and clipping with the main window, and without taking
// the activation away from it as an owned popup would. The scrim fills the client area with a
// darkened picture of what was beneath (a child window cannot be translucent; see Fade) and takes
// every click; the screens beneath are disabled meanwhile, so neither mouse nor keys reach them.
struct Win32Navigator::DialogLayer {
  Win32Navigator* navigator = nullptr;
  HWND scrim = nullptr;
  HWND card = nullptr;
  HWND title = nullptr;
  HWND content = nullptr;
  std::vector<HWND> buttons;
  std::vector<std::function<void()>> actions;
  Picture backdrop;
  HFONT titleFont = nullptr, contentFont = nullptr, actionFont = nullptr;
  HBRUSH white = ::CreateSolidBrush(RGB(0xff, 0xff, 0xff));
  UINT dpi = 0;

  ~DialogLayer() {
    if (scrim) {
      ::SetWindowLongPtrW(scrim, GWLP_USERDATA, 0);
      if (card) ::SetWindowLongPtrW(card, GWLP_USERDATA, 0);
      ::DestroyWindow(scrim);
    }
    for (HFONT f : {titleFont, contentFont, actionFont}) {
      if (f) ::DeleteObject(f);
    }
    ::DeleteObject(white);
  }

  int px(int logical) const { return win32::scaled(logical, dpi); }

  bool isTop() const {
    return !navigator->dialogs_.empty() && navigator->dialogs_.back().get() == this;
  }

  void press(int index) {
    if (index < 0 || index >= static_cast<int>(actions.size())) return;
    // A copy: the action may close this alert.
    if (auto fn = actions[static_cast<size_t>(index)]) fn();
  }

  void drawButton(const DRAWITEMSTRUCT& item) const {
    HDC dc = item.hDC;
    const RECT r = item.rcItem;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool focused = (item.itemState & ODS_FOCUS) != 0;
    ::FillRect(dc, &r, white);
    HBRUSH fill = ::CreateSolidBrush(pressed ? RGB(0x1c, 0x21, 0x2e) : win32::rgb(brandColor));
    ::FillRect(dc, &r, fill);
    ::DeleteObject(fill);
    if (focused) {
      // A lighter ring inside the edge shows which button Enter presses.
      HPEN ring = ::CreatePen(PS_INSIDEFRAME, px(2), RGB(0x8a, 0xa4, 0xd6));
      HGDIOBJ oldPen = ::SelectObject(dc, ring);
      HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
      ::Rectangle(dc, r.left, r.top, r.right, r.bottom);
      ::SelectObject(dc, oldBrush);
      ::SelectObject(dc, oldPen);
      ::DeleteObject(ring);
    }
    const std::wstring label = textOf(item.hwndItem);
    HGDIOBJ oldFont = ::SelectObject(dc, actionFont);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, win32::rgb(kActionStyle.argb));
    RECT textRect = r;
    ::DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &textRect,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, oldFont);
  }

  static LRESULT CALLBACK scrimProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      ::SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* d = reinterpret_cast<DialogLayer*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_ERASEBKGND:
        return TRUE;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(window, &ps);
        RECT r;
        ::GetClientRect(window, &r);
        // Beyond the picture (the window grew since) the scrim lies over white.
        HBRUSH dim = ::CreateSolidBrush(RGB(0x75, 0x75, 0x75));
        ::FillRect(dc, &r, dim);
        ::DeleteObject(dim);
        if (d) d->backdrop.drawTo(dc);
        ::EndPaint(window, &ps);
        return 0;
      }
      case WM_LBUTTONDOWN:
        // A press outside the card closes the alert, as a press on any scrim does.
        if (d && d->isTop()) d->navigator->closeTopDialog();
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  static LRESULT CALLBACK cardProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      ::SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* d = reinterpret_cast<DialogLayer*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (d == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case WM_ERASEBKGND: {
        RECT r;
        ::GetClientRect(window, &r);
        ::FillRect(reinterpret_cast<HDC>(wparam), &r, d->white);
        return TRUE;
      }
      case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wparam);
        const auto control = reinterpret_cast<HWND>(lparam);
        ::SetTextColor(dc, win32::rgb(control == d->title ? kTitleStyle.argb : kContentStyle.argb));
        ::SetBkColor(dc, RGB(0xff, 0xff, 0xff));
        return reinterpret_cast<LRESULT>(d->white);
      }
      case WM_DRAWITEM:
        d->drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      case WM_GETOBJECT:
        // A dialog to readers, as the system's message boxes are: named by its title and
        // described by its message, which a reader speaks when the focus enters it.
        if (LRESULT answer = win32::answerGetObject(
                window, wparam, lparam, {ROLE_SYSTEM_DIALOG, textOf(d->title), textOf(d->content)}))
          return answer;
        break;
      case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED) {
          d->press(static_cast<int>(LOWORD(wparam)) - kFirstActionId);
          return 0;
        }
        break;
      default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  // The buttons' keys, whatever message pump runs: Tab and Shift+Tab go round the buttons, Enter
  // presses the focused one, Escape closes the alert.
  static WNDPROC& buttonProc() {
    static WNDPROC original = nullptr;
    return original;
  }
  static LRESULT CALLBACK actionProc(HWND button, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* d =
        reinterpret_cast<DialogLayer*>(::GetWindowLongPtrW(::GetParent(button), GWLP_USERDATA));
    if (d != nullptr) {
      switch (message) {
        case WM_GETDLGCODE:
          if (lparam != 0) {
            const auto* msg = reinterpret_cast<const MSG*>(lparam);
            if (msg->message == WM_KEYDOWN &&
                (msg->wParam == VK_TAB || msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
              return DLGC_WANTMESSAGE;
            }
          }
          break;
        case WM_KEYDOWN: {
          const auto it = std::find(d->buttons.begin(), d->buttons.end(), button);
          const int index = static_cast<int>(it - d->buttons.begin());
          const int count = static_cast<int>(d->buttons.size());
          if (wparam == VK_TAB) {
            const int step = ::GetKeyState(VK_SHIFT) < 0 ? count - 1 : 1;
            ::SetFocus(d->buttons[static_cast<size_t>((index + step) % count)]);
            return 0;
          }
          if (wparam == VK_RETURN) {
            d->press(index);
            return 0;
          }
          if (wparam == VK_ESCAPE) {
            if (d->isTop()) d->navigator->closeTopDialog();
            return 0;
          }
          break;
        }
        case WM_CHAR:
          // No beep for the keys handled above.
          if (wparam == L'\t' || wparam == L'\r' || wparam == 0x1b) return 0;
          break;
        default:
          break;
      }
    }
    return ::CallWindowProcW(buttonProc(), button, message, wparam, lparam);
  }
};

struct Win32Navigator::SnackbarLayer {
  HWND box = nullptr;
  HWND title = nullptr;
  HWND message = nullptr;
  Snackbar::Place place = Snackbar::Place::Bottom;
  HFONT titleFont = nullptr, messageFont = nullptr;
  HBRUSH background = ::CreateSolidBrush(kSnackBackground);
  UINT dpi = 0;

  ~SnackbarLayer() {
    if (box) {
      ::SetWindowLongPtrW(box, GWLP_USERDATA, 0);
      ::DestroyWindow(box);
    }
    for (HFONT f : {titleFont, messageFont}) {
      if (f) ::DeleteObject(f);
    }
    ::DeleteObject(background);
  }

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      ::SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* s = reinterpret_cast<SnackbarLayer*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (s == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case WM_ERASEBKGND: {
        RECT r;
        ::GetClientRect(window, &r);
        ::FillRect(reinterpret_cast<HDC>(wparam), &r, s->background);
        return TRUE;
      }
      case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wparam);
        ::SetTextColor(dc, kSnackText);
        ::SetBkColor(dc, kSnackBackground);
        return reinterpret_cast<LRESULT>(s->background);
      }
      case WM_NCHITTEST:
        return HTTRANSPARENT;  // it only tells; clicks go to what lies beneath
      case WM_GETOBJECT:
        // An alert to readers, which speak one when it is raised without moving the focus.
        if (LRESULT answer = win32::answerGetObject(
                window, wparam, lparam, {ROLE_SYSTEM_ALERT, textOf(s->title), textOf(s->message)}))
          return answer;
        break;
      default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
};

Win32Navigator::Win32Navigator(HWND window, Loop& loop)
    : window_(window), loop_(loop), self_(std::make_shared<Win32Navigator*>(this)) {
  static const bool registered = [] {
    win32::registerClass(kFadeClass, &Fade::proc);
    win32::registerClass(kScrimClass, &DialogLayer::scrimProc);
    win32::registerClass(kCardClass, &DialogLayer::cardProc);
    win32::registerClass(kSnackbarClass, &SnackbarLayer::proc);
    return true;
  }();
  (void)registered;
}

Win32Navigator::~Win32Navigator() {
  self_.reset();
  snackbar_.reset();
  while (!dialogs_.empty()) dialogs_.pop_back();
  fade_.reset();
  while (!screens_.empty()) screens_.pop_back();
  buried_.clear();
}

void Win32Navigator::replaceAll(ScreenBuilder build) {
  std::unique_ptr<Screen> made = build();
  auto* win32Screen = dynamic_cast<Win32Screen*>(made.get());
  if (win32Screen == nullptr) {
    ::OutputDebugStringW(L"Win32Navigator: the builder made a screen that is not a Win32Screen\n");
    return;
  }
  made.release();
  std::unique_ptr<Win32Screen> screen(win32Screen);
  HWND w = screen->create(window_);
  if (w == nullptr) return;

  RECT client;
  ::GetClientRect(window_, &client);
  ::SetWindowPos(w, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);

  // Only a shown window fades; a fade still under way gives its picture as the old one.
  const bool animate = !screens_.empty() && ::IsWindowVisible(window_) && !::IsIconic(window_) &&
                       client.right > 0 && client.bottom > 0;
  Picture from;
  if (animate) from = fade_ ? std::move(fade_->frame) : capture(window_, true);
  finishFade();
  screens_.push_back(std::move(screen));
  if (!animate) {
    restack();
    ::ShowWindow(w, SW_SHOWNA);
    updateModality();
    finishFade();
    return;
  }

  fade_ = std::make_unique<Fade>();
  Fade& fade = *fade_;
  fade.frame = Picture(from.width(), from.height());
  fade.frame.with([&](HDC dc) { from.drawTo(dc); });
  fade.from = std::move(from);
  fade.overlay = makeChild(kFadeClass, L"", 0, window_, 0);
  ::SetWindowLongPtrW(fade.overlay, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&fade));
  ::SetWindowPos(fade.overlay, nullptr, 0, 0, client.right, client.bottom,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  restack();
  ::ShowWindow(fade.overlay, SW_SHOWNA);
  ::UpdateWindow(fade.overlay);
  // Beneath the overlay, so it does not flash before the fade starts.
  ::ShowWindow(w, SW_SHOWNA);
  updateModality();
  fade.to = capture(w, false);
  fade.start = std::chrono::steady_clock::now();
  const unsigned generation = ++fadeGeneration_;
  std::weak_ptr<Win32Navigator*> weak = self_;
  loop_.delay(kFadeStep, [weak, generation] {
    if (auto self = weak.lock()) {
      Win32Navigator* n = *self;
      if (n->fade_ && n->fadeGeneration_ == generation) n->fadeStep();
    }
  });
}

void Win32Navigator::fadeStep() {
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - fade_->start) /
                   std::chrono::duration<double>(kFadeLength);
  if (t >= 1.0) {
    finishFade();
    return;
  }
  Fade& fade = *fade_;
  const auto alpha = static_cast<BYTE>(easeOutQuad(t) * 255.0);
  fade.frame.with([&](HDC dc) {
    fade.from.drawTo(dc);
    blend(dc, fade.to, alpha);
  });
  ::InvalidateRect(fade.overlay, nullptr, FALSE);
  const unsigned generation = fadeGeneration_;
  std::weak_ptr<Win32Navigator*> weak = self_;
  loop_.delay(kFadeStep, [weak, generation] {
    if (auto self = weak.lock()) {
      Win32Navigator* n = *self;
      if (n->fade_ && n->fadeGeneration_ == generation) n->fadeStep();
    }
  });
}

void Win32Navigator::finishFade() {
  fade_.reset();
  while (screens_.size() > 1) {
    std::unique_ptr<Win32Screen> old = std::move(screens_.front());
    screens_.erase(screens_.begin());
    if (HWND w = old->window()) ::ShowWindow(w, SW_HIDE);
    bury(std::shared_ptr<Win32Screen>(std::move(old)));
  }
}

void Win32Navigator::showDialog(AlertDialog dialog) {
  if (dialogs_.empty()) {
    // Focus goes back where it was once the last alert has closed.
    HWND focus = ::GetFocus();
    focusBeforeDialogs_ = ours(focus) ? focus : nullptr;
  }
  auto layer = std::make_unique<DialogLayer>();
  DialogLayer& d = *layer;
  d.navigator = this;
  // What shows now, alerts beneath included, is what this one dims; not the snackbar, which
  // stays above it and would otherwise linger in the picture once it has gone.
  if (snackbar_) {
    ::ShowWindow(snackbar_->box, SW_HIDE);
    ::RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
  d.backdrop = capture(window_, ::IsWindowVisible(window_) != FALSE);
  darken(d.backdrop);
  if (snackbar_) ::ShowWindow(snackbar_->box, SW_SHOWNA);

  const std::wstring title = windows::widen(dialog.title);
  // Nameless: readers announce the alert by the card's name, once.
  d.scrim = makeChild(kScrimClass, L"", WS_CLIPCHILDREN, window_, 0, &d);
  d.card = makeChild(kCardClass, title.c_str(), WS_VISIBLE | WS_CLIPCHILDREN, d.scrim, 0, &d);
  ::SetWindowLongPtrW(d.card, GWL_EXSTYLE,
                      ::GetWindowLongPtrW(d.card, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
  d.title = makeChild(L"STATIC", title.c_str(), WS_VISIBLE | SS_LEFT | SS_NOPREFIX, d.card, 0);
  d.content = makeChild(L"STATIC", windows::widen(dialog.content).c_str(),
                        WS_VISIBLE | SS_LEFT | SS_NOPREFIX, d.card, 0);
  for (size_t i = 0; i < dialog.actions.size(); ++i) {
    HWND button = makeChild(L"BUTTON", windows::widen(dialog.actions[i].label).c_str(),
                            WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, d.card,
                            kFirstActionId + static_cast<int>(i));
    const auto original = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DialogLayer::actionProc)));
    DialogLayer::buttonProc() = original;
    d.buttons.push_back(button);
    d.actions.push_back(std::move(dialog.actions[i].onPressed));
  }

  dialogs_.push_back(std::move(layer));
  layoutDialog(d);
  restack();
  ::ShowWindow(d.scrim, SW_SHOWNA);
  updateModality();
  ::NotifyWinEvent(EVENT_SYSTEM_DIALOGSTART, d.card, OBJID_WINDOW, CHILDID_SELF);
  ::SetFocus(d.buttons.empty() ? d.card : d.buttons.front());
}

void Win32Navigator::layoutDialog(DialogLayer& d) {
  const UINT dpi = win32::dpiOf(window_);
  if (dpi != d.dpi) {
    d.dpi = dpi;
    for (HFONT* f : {&d.titleFont, &d.contentFont, &d.actionFont}) {
      if (*f) ::DeleteObject(*f);
    }
    d.titleFont = win32::makeFont(kTitleStyle, dpi);
    d.contentFont = win32::makeFont(kContentStyle, dpi);
    d.actionFont = win32::makeFont(kActionStyle, dpi);
    ::SendMessageW(d.title, WM_SETFONT, reinterpret_cast<WPARAM>(d.titleFont), FALSE);
    ::SendMessageW(d.content, WM_SETFONT, reinterpret_cast<WPARAM>(d.contentFont), FALSE);
    for (HWND b : d.buttons) {
      ::SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(d.actionFont), FALSE);
    }
  }
  RECT client;
  ::GetClientRect(window_, &client);
  ::SetWindowPos(d.scrim, nullptr, 0, 0, client.right, client.bottom,
                 SWP_NOZORDER | SWP_NOACTIVATE);

  const std::wstring title = textOf(d.title);
  const std::wstring content = textOf(d.content);
  std::vector<int> buttonWidths;
  int row = 0;
  for (HWND b : d.buttons) {
    const int label = static_cast<int>(textSize(window_, d.actionFont, textOf(b), 0).cx);
    const int w = std::max(d.px(kMinAction), label + 2 * d.px(kActionPadding));
    buttonWidths.push_back(w);
    row += w + (row > 0 ? d.px(kActionGap) : 0);
  }
  const int padded = 2 * d.px(kCardPadding);
  const int widest =
      std::max({static_cast<int>(textSize(window_, d.titleFont, title, 0).cx) + padded,
                static_cast<int>(textSize(window_, d.contentFont, content, 0).cx) + padded,
                row + 2 * d.px(kActionMargin)});
  const int room =
      std::max(d.px(kCardMinWidth), static_cast<int>(client.right) - 2 * d.px(kCardMarginX));
  const int width = std::clamp(widest, d.px(kCardMinWidth), std::min(room, d.px(kCardMaxWidth)));
  const int inner = width - 2 * d.px(kCardPadding);
  const int titleH = textSize(window_, d.titleFont, title, inner).cy;
  const int contentH = textSize(window_, d.contentFont, content, inner).cy;

  int y = d.px(kCardPadding);
  ::MoveWindow(d.title, d.px(kCardPadding), y, inner, titleH, TRUE);
  y += titleH + d.px(kTitleGap);
  ::MoveWindow(d.content, d.px(kCardPadding), y, inner, contentH, TRUE);
  y += contentH + d.px(kCardPadding);
  if (!d.buttons.empty()) {
    int x = width - d.px(kActionMargin) - row;
    for (size_t i = 0; i < d.buttons.size(); ++i) {
      ::MoveWindow(d.buttons[i], x, y, buttonWidths[i], d.px(kActionHeight), TRUE);
      x += buttonWidths[i] + d.px(kActionGap);
    }
    y += d.px(kActionHeight) + d.px(kActionMargin);
  }
  const int height = y;
  const int left = (static_cast<int>(client.right) - width) / 2;
  const int top = std::max(d.px(kCardMarginY), (static_cast<int>(client.bottom) - height) / 2);
  ::SetWindowPos(d.card, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  const int corner = 2 * d.px(kCardRadius);
  ::SetWindowRgn(d.card, ::CreateRoundRectRgn(0, 0, width + 1, height + 1, corner, corner), TRUE);
}

void Win32Navigator::goBack() {
  if (snackbar_) {
    closeSnackbar();
  } else if (!dialogs_.empty()) {
    closeTopDialog();
  }
  // The route stack only ever holds one screen to stay on: nothing to pop.
}

void Win32Navigator::closeTopDialog() {
  if (dialogs_.empty()) return;
  std::unique_ptr<DialogLayer> top = std::move(dialogs_.back());
  dialogs_.pop_back();
  ::ShowWindow(top->scrim, SW_HIDE);
  ::NotifyWinEvent(EVENT_SYSTEM_DIALOGEND, top->card, OBJID_WINDOW, CHILDID_SELF);
  bury(std::shared_ptr<DialogLayer>(std::move(top)));
  updateModality();
  if (!dialogs_.empty()) {
    DialogLayer& next = *dialogs_.back();
    ::SetFocus(next.buttons.empty() ? next.card : next.buttons.front());
  } else if (focusBeforeDialogs_ != nullptr) {
    // Unless it has gone meanwhile (a new screen replaced the old one).
    if (::IsWindow(focusBeforeDialogs_) && ours(focusBeforeDialogs_)) {
      ::SetFocus(focusBeforeDialogs_);
    }
    focusBeforeDialogs_ = nullptr;
  }
}

void Win32Navigator::showSnackbar(Snackbar snackbar) {
  if (snackbar_) closeSnackbar();
  auto layer = std::make_unique<SnackbarLayer>();
  SnackbarLayer& s = *layer;
  s.place = snackbar.place;
  s.box = makeChild(kSnackbarClass, L"", WS_CLIPCHILDREN, window_, 0, &s);
  s.title = makeChild(L"STATIC", windows::widen(snackbar.title).c_str(),
                      WS_VISIBLE | SS_LEFT | SS_NOPREFIX, s.box, 0);
  s.message = makeChild(L"STATIC", windows::widen(snackbar.message).c_str(),
                        WS_VISIBLE | SS_LEFT | SS_NOPREFIX, s.box, 0);
  snackbar_ = std::move(layer);
  layoutSnackbar(s);
  restack();
  ::ShowWindow(s.box, SW_SHOWNA);
  ::NotifyWinEvent(EVENT_SYSTEM_ALERT, s.box, OBJID_CLIENT, CHILDID_SELF);

  const unsigned generation = ++snackbarGeneration_;
  std::weak_ptr<Win32Navigator*> weak = self_;
  loop_.delay(std::max(snackbar.duration, std::chrono::milliseconds(0)), [weak, generation] {
    if (auto self = weak.lock()) {
      Win32Navigator* n = *self;
      if (n->snackbar_ && n->snackbarGeneration_ == generation) n->closeSnackbar();
    }
  });
}

void Win32Navigator::layoutSnackbar(SnackbarLayer& s) {
  const UINT dpi = win32::dpiOf(window_);
  auto px = [dpi](int logical) { return win32::scaled(logical, dpi); };
  if (dpi != s.dpi) {
    s.dpi = dpi;
    for (HFONT* f : {&s.titleFont, &s.messageFont}) {
      if (*f) ::DeleteObject(*f);
    }
    s.titleFont = win32::makeFont(kSnackTitleStyle, dpi);
    s.messageFont = win32::makeFont(kSnackMessageStyle, dpi);
    ::SendMessageW(s.title, WM_SETFONT, reinterpret_cast<WPARAM>(s.titleFont), FALSE);
    ::SendMessageW(s.message, WM_SETFONT, reinterpret_cast<WPARAM>(s.messageFont), FALSE);
  }
  RECT client;
  ::GetClientRect(window_, &client);
  const int width = std::max(1, static_cast<int>(client.right) - 2 * px(kSnackMargin));
  const int inner = std::max(1, width - 2 * px(kSnackPadX));
  const int titleH = textSize(window_, s.titleFont, textOf(s.title), inner).cy;
  const int messageH = textSize(window_, s.messageFont, textOf(s.message), inner).cy;
  const int height = px(kSnackPadY) + titleH + px(kSnackGap) + messageH + px(kSnackPadY);
  ::MoveWindow(s.title, px(kSnackPadX), px(kSnackPadY), inner, titleH, TRUE);
  ::MoveWindow(s.message, px(kSnackPadX), px(kSnackPadY) + titleH + px(kSnackGap), inner, messageH,
               TRUE);
  const int top = s.place == Snackbar::Place::Top
                      ? px(kSnackMargin)
                      : static_cast<int>(client.bottom) - px(kSnackMargin) - height;
  ::SetWindowPos(s.box, nullptr, px(kSnackMargin), top, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  const int corner = 2 * px(kSnackRadius);
  ::SetWindowRgn(s.box, ::CreateRoundRectRgn(0, 0, width + 1, height + 1, corner, corner), TRUE);
}

void Win32Navigator::closeSnackbar() {
  if (!snackbar_) return;
  std::unique_ptr<SnackbarLayer> s = std::move(snackbar_);
  ::ShowWindow(s->box, SW_HIDE);
  bury(std::shared_ptr<SnackbarLayer>(std::move(s)));
}

// Inside the main window or a pop-up it owns (the bar).
bool Win32Navigator::ours(HWND window) const {
  return window != nullptr && window != window_ && ::GetAncestor(window, GA_ROOTOWNER) == window_;
}

HWND Win32Navigator::topDialogWindow() const {
  return dialogs_.empty() ? nullptr : dialogs_.back()->scrim;
}

HWND Win32Navigator::snackbarWindow() const {
  return snackbar_ ? snackbar_->box : nullptr;
}

void Win32Navigator::layout() {
  // A fade holds pictures of the old size: it ends at once.
  finishFade();
  RECT client;
  ::GetClientRect(window_, &client);
  for (auto& screen : screens_) {
    ::SetWindowPos(screen->window(), nullptr, 0, 0, client.right, client.bottom,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  for (auto& d : dialogs_) layoutDialog(*d);
  if (snackbar_) layoutSnackbar(*snackbar_);
}

// From the bottom: the screens, the fade, the alerts in their order, the snackbar.
void Win32Navigator::restack() {
  auto raise = [](HWND w) {
    if (w) ::SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  };
  for (auto& screen : screens_) raise(screen->window());
  if (fade_) raise(fade_->overlay);
  for (auto& d : dialogs_) raise(d->scrim);
  if (snackbar_) raise(snackbar_->box);
}

// Only the top alert takes input; the screens and the alerts beneath it wait.
void Win32Navigator::updateModality() {
  const bool modal = !dialogs_.empty();
  for (auto& screen : screens_) {
    if (HWND w = screen->window()) ::EnableWindow(w, !modal);
  }
  for (size_t i = 0; i < dialogs_.size(); ++i) {
    ::EnableWindow(dialogs_[i]->scrim, i + 1 == dialogs_.size());
  }
}

void Win32Navigator::bury(std::shared_ptr<void> gone) {
  const bool scheduled = !buried_.empty();
  buried_.push_back(std::move(gone));
  if (scheduled) return;
  std::weak_ptr<Win32Navigator*> weak = self_;
  loop_.post([weak] {
    if (auto self = weak.lock()) {
      // Freeing may destroy windows whose handlers bury more: take the list first.
      std::vector<std::shared_ptr<void>> gone;
      gone.swap((*self)->buried_);
    }
  });
}

}  // namespace tavrin
