#include "views/win32/navbar.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/look.h"
#include "views/win32/win32_accessible.h"
#include "views/win32/win32_drawing.h"

namespace tavrin {
namespace {

constexpr wchar_t kClass[] = L"TavrinNavbar";
constexpr int kHomeId = 1;
constexpr int kBackId = 2;
// FontAwesome 4.7's house and left arrow.
constexpr wchar_t kHomeGlyph[] = L"\xF015";
constexpr wchar_t kBackGlyph[] = L"\xF060";

// Logical pixels, as on GTK: a 50 px thick panel rounded by 25 px on the side facing the page,
// 40 px discs with 4 px around each.
constexpr int kThickness = 50;
constexpr int kRadius = 25;
constexpr int kDisc = 40;
constexpr int kMargin = 4;
constexpr int kGlyphSize = 20;
constexpr int kFocusRing = 2;
// The right bar's top edge lies at this fraction of the room left beside it.
constexpr double kRightBarPlace = 0.875;

// The panel is black at this alpha over the page; the glyphs are white at it over their disc.
constexpr unsigned kPanelAlpha = 0x8A;
// Keyboard focus lays this over the disc; a press lays white at 0x29 over it.
constexpr uint32_t kFocusTint = 0xEB181D29;
constexpr unsigned kPressAlpha = 0x29;

// Premultiplied 0xAARRGGBB, what a layered window's 32-bit picture holds.
uint32_t premultiplied(COLORREF colour, double alpha) {
  const auto channel = [alpha](unsigned c) {
    return static_cast<uint32_t>(std::lround(c * alpha));
  };
  return static_cast<uint32_t>(std::lround(255 * alpha)) << 24 | channel(GetRValue(colour)) << 16 |
         channel(GetGValue(colour)) << 8 | channel(GetBValue(colour));
}

// `top` laid over `under`, both premultiplied.
uint32_t over(uint32_t top, uint32_t under) {
  const uint32_t keep = 255 - (top >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t t = (top >> shift) & 0xff;
    const uint32_t u = (under >> shift) & 0xff;
    out |= std::min<uint32_t>(255, t + (u * keep + 127) / 255) << shift;
  }
  return out;
}

// How much of pixel (x, y) lies inside `inside`, from 4x4 samples: edges are smoothed as the
// GTK look's are.
template <typename Inside>
double coverage(int x, int y, const Inside& inside) {
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
  }
  return hits / 16.0;
}

// Inside the rectangle [left, right) x [top, bottom) rounded by `radius` at every corner.
bool inRoundRect(double x, double y, double left, double top, double right, double bottom,
                 double radius) {
  if (x < left || x >= right || y < top || y >= bottom) return false;
  const double cx = std::clamp(x, left + radius, right - radius);
  const double cy = std::clamp(y, top + radius, bottom - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The glyph's coverage, as GDI's grey antialiasing draws it, in a square of `size` pixels.
std::vector<uint8_t> glyphMask(const wchar_t* glyph, int size, UINT dpi) {
  void* bits = nullptr;
  HDC dc = ::CreateCompatibleDC(nullptr);
  HBITMAP dib = win32::topDownBitmap(dc, size, size, &bits);
  std::vector<uint8_t> mask(static_cast<size_t>(size) * static_cast<size_t>(size), 0);
  if (dib == nullptr) {
    ::DeleteDC(dc);
    return mask;
  }
  HGDIOBJ oldBitmap = ::SelectObject(dc, dib);
  HFONT font = win32::makeFont(L"FontAwesome", kGlyphSize, FW_NORMAL, dpi);
  HGDIOBJ oldFont = ::SelectObject(dc, font);
  RECT r{0, 0, size, size};
  win32::fill(dc, r, RGB(0, 0, 0));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0xff, 0xff, 0xff));
  ::DrawTextW(dc, glyph, 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::GdiFlush();
  const auto* p = static_cast<const uint32_t*>(bits);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>((p[i] >> 8) & 0xff);
  ::SelectObject(dc, oldFont);
  ::DeleteObject(font);
  ::SelectObject(dc, oldBitmap);
  ::DeleteObject(dib);
  ::DeleteDC(dc);
  return mask;
}

WNDPROC& originalButtonProc() {
  static WNDPROC original = nullptr;
  return original;
}

// The buttons' keys, whatever message pump runs: Tab and Shift+Tab go between the buttons shown,
// Enter presses the focused one (Space does by itself, as on any button); the page's keys (F5,
// Alt+Left...) go to the bar's handler first.
LRESULT CALLBACK buttonKeys(HWND button, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
    auto* bar = reinterpret_cast<Navbar*>(::GetWindowLongPtrW(::GetParent(button), GWLP_USERDATA));
    if (bar != nullptr && bar->key(static_cast<UINT>(wparam))) return 0;
  }
  switch (message) {
    case WM_GETDLGCODE:
      if (const auto* msg = reinterpret_cast<const MSG*>(lparam);
          msg != nullptr && msg->message == WM_KEYDOWN &&
          (msg->wParam == VK_TAB || msg->wParam == VK_RETURN)) {
        return DLGC_WANTMESSAGE;
      }
      break;
    case WM_KEYDOWN:
      if (wparam == VK_TAB) {
        const bool backward = ::GetKeyState(VK_SHIFT) < 0;
        auto* bar =
            reinterpret_cast<Navbar*>(::GetWindowLongPtrW(::GetParent(button), GWLP_USERDATA));
        if (bar != nullptr && bar->tabOut(button, !backward)) return 0;
        if (HWND next = ::GetNextDlgTabItem(::GetParent(button), button, backward))
          ::SetFocus(next);
        return 0;
      }
      if (wparam == VK_RETURN) {
        ::SendMessageW(button, BM_CLICK, 0, 0);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wparam == L'\t' || wparam == L'\r') return 0;  // no beep for the keys above
      break;
    default:
      break;
  }
  return ::CallWindowProcW(originalButtonProc(), button, message, wparam, lparam);
}

}  // namespace

UINT Navbar::ownerMovedMessage() {
  static const UINT message = ::RegisterWindowMessageW(L"Tavrin.OwnerMoved");
  return message;
}

void notifyOwnedWindowsMoved(HWND owner) {
  ::EnumThreadWindows(
      ::GetWindowThreadProcessId(owner, nullptr),
      [](HWND window, LPARAM data) -> BOOL {
        if (::GetWindow(window, GW_OWNER) == reinterpret_cast<HWND>(data)) {
          ::SendMessageW(window, Navbar::ownerMovedMessage(), 0, 0);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(owner));
}

Navbar::Navbar(const AppConfig& config, Navigator& navigator, std::string position, HWND anchor)
    : position_(std::move(position)),
      anchor_(anchor),
      state_(config, navigator, [this] { render(); }) {
  static const bool registered = (win32::registerClass(kClass, &Navbar::windowProc), true);
  (void)registered;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  window_ = ::CreateWindowExW(WS_EX_LAYERED | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kClass,
                              L"Navigation", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0,
                              ::GetAncestor(anchor, GA_ROOT), nullptr, instance, this);
  const DWORD style = WS_CHILD | WS_TABSTOP | BS_OWNERDRAW;
  home_ =
      ::CreateWindowExW(0, L"Button", L"Home", style, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kHomeId)), instance, nullptr);
  back_ =
      ::CreateWindowExW(0, L"Button", L"Back", style, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBackId)), instance, nullptr);
  for (HWND button : {home_, back_}) {
    originalButtonProc() = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&buttonKeys)));
  }
  state_.setMounted(true);
  render();
}

Navbar::~Navbar() {
  state_.setMounted(false);
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

bool Navbar::tabOut(HWND from, bool forward) {
  if (!tabOut_) return false;
  const bool backShown = ::IsWindowVisible(back_) != FALSE;
  const HWND edge = forward && backShown ? back_ : home_;
  return from == edge && tabOut_(forward);
}

void Navbar::describe(WebViewControllerPtr controller) {
  state_.describe(std::move(controller));
  render();
}

// Touches the windows only when something changed, so repeated descriptions cost nothing.
void Navbar::render() {
  if (window_ == nullptr) return;
  const Rendered now{state_.webViewController() != nullptr, state_.backAvailable(),
                     state_.barLength(), win32::dpiOf(anchor_)};
  if (rendered_ == now) return;
  rendered_ = now;
  // As on GTK, the buttons show on the right bar only; the top and bottom bars are the panel.
  const bool right = position_ == "right";
  ::ShowWindow(home_, now.present && right ? SW_SHOWNA : SW_HIDE);
  ::ShowWindow(back_, now.present && right && now.backAvailable ? SW_SHOWNA : SW_HIDE);
  placed_ = RECT{};  // drawn anew
  place();
}

void Navbar::place() {
  if (window_ == nullptr || !rendered_) return;
  // Nothing to drive yet, or the page is hidden or under an alert: nothing floats over it.
  const bool shown = rendered_->present && ::IsWindowVisible(anchor_) && ::IsWindowEnabled(anchor_);
  // Hidden is not enough: a reader may still press a button it found before.
  for (HWND w : {window_, home_, back_}) ::EnableWindow(w, shown);
  if (!shown) {
    ::ShowWindow(window_, SW_HIDE);
    return;
  }
  const UINT dpi = rendered_->dpi;
  const int length = static_cast<int>(std::lround(rendered_->barLength));
  const bool right = position_ == "right";
  const int w = win32::scaled(right ? kThickness : length, dpi);
  const int h = win32::scaled(right ? length - 95 : kThickness, dpi);
  RECT room;
  ::GetClientRect(anchor_, &room);
  POINT at{(room.right - w) / 2, 0};
  if (right) {
    at.x = room.right - w;
    at.y = static_cast<int>(std::lround(kRightBarPlace * (room.bottom - h)));
  } else if (position_ == "bottom") {
    at.y = room.bottom - h;
  }
  ::ClientToScreen(anchor_, &at);
  const RECT now{at.x, at.y, at.x + w, at.y + h};
  if (!::EqualRect(&now, &placed_)) {
    const bool resized = now.right - now.left != placed_.right - placed_.left ||
                         now.bottom - now.top != placed_.bottom - placed_.top;
    placed_ = now;
    ::SetWindowPos(window_, nullptr, at.x, at.y, w, h,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    // The column of discs, centred in the panel.
    const int disc = win32::scaled(kDisc, dpi);
    const int cell = win32::scaled(kDisc + 2 * kMargin, dpi);
    const int count = rendered_->backAvailable ? 2 : 1;
    const int top = (h - count * cell) / 2 + win32::scaled(kMargin, dpi);
    const int left = (w - disc) / 2;
    ::SetWindowPos(home_, nullptr, left, top, disc, disc, SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetWindowPos(back_, nullptr, left, top + cell, disc, disc, SWP_NOZORDER | SWP_NOACTIVATE);
    // A move alone keeps the picture.
    if (resized || !::IsWindowVisible(window_)) compose();
  }
  if (!::IsWindowVisible(window_)) ::ShowWindow(window_, SW_SHOWNA);
}

// The panel's picture with its alpha: the panel rounded on the side facing the page, and on
// the right bar the discs with their glyphs, each as its button's state says.
void Navbar::compose() {
  const int w = placed_.right - placed_.left;
  const int h = placed_.bottom - placed_.top;
  if (w <= 0 || h <= 0) return;
  const UINT dpi = rendered_->dpi;
  const double r = win32::scaled(kRadius, dpi);
  // The rounding of a larger rectangle, cut off where it meets the window's edge.
  const bool right = position_ == "right";
  const bool bottom = position_ == "bottom";
  const double left = 0, top = right || bottom ? 0 : -2 * r;
  const double rightEdge = right ? w + 2 * r : w;
  const double bottomEdge = bottom ? h + 2 * r : h;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double c = coverage(x, y, [&](double px, double py) {
        return inRoundRect(px, py, left, top, rightEdge, bottomEdge, r);
      });
      if (c > 0)
        pixels[static_cast<size_t>(y) * w + x] =
            premultiplied(RGB(0, 0, 0), c * kPanelAlpha / 255.0);
    }
  }

  const COLORREF brand = win32::rgb(brandColor);
  const COLORREF glyphOver = RGB(0xff, 0xff, 0xff);
  for (int i = 0; i < 2; ++i) {
    HWND button = i == 0 ? home_ : back_;
    // Its own style: the panel itself may not show yet.
    if ((::GetWindowLongPtrW(button, GWL_STYLE) & WS_VISIBLE) == 0) continue;
    RECT b;
    ::GetWindowRect(button, &b);
    ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&b), 2);
    const int size = b.right - b.left;
    const double radius = size / 2.0;
    const double cx = b.left + radius, cy = b.top + radius;
    const Look look = looks_[i];
    COLORREF face = look.focused ? win32::blend(kFocusTint, kFocusTint >> 24, brand) : brand;
    if (look.pressed) face = win32::blend(0xFFFFFFFF, kPressAlpha, face);
    const double ring = look.focused ? win32::scaled(kFocusRing, dpi) : 0;
    const std::vector<uint8_t> mask = glyphMask(i == 0 ? kHomeGlyph : kBackGlyph, size, dpi);
    for (int y = std::max<LONG>(0, b.top); y < std::min<LONG>(h, b.bottom); ++y) {
      for (int x = std::max<LONG>(0, b.left); x < std::min<LONG>(w, b.right); ++x) {
        const auto inDisc = [&](double d) {
          return [&, d](double px, double py) {
            return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= d * d;
          };
        };
        const double disc = coverage(x, y, inDisc(radius));
        if (disc == 0) continue;
        uint32_t& p = pixels[static_cast<size_t>(y) * w + x];
        p = over(premultiplied(face, disc), p);
        if (ring > 0) {
          const double inner = coverage(x, y, inDisc(radius - ring));
          if (disc > inner) {
            p = over(premultiplied(glyphOver, (disc - inner) * kPanelAlpha / 255.0), p);
          }
        }
        const uint8_t g = mask[static_cast<size_t>(y - b.top) * size + (x - b.left)];
        if (g > 0) p = over(premultiplied(glyphOver, g / 255.0 * kPanelAlpha / 255.0), p);
      }
    }
  }

  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  HBITMAP dib = win32::topDownBitmap(dc, w, h, &bits);
  if (dib != nullptr) {
    std::copy(pixels.begin(), pixels.end(), static_cast<uint32_t*>(bits));
    HGDIOBJ old = ::SelectObject(dc, dib);
    POINT at{placed_.left, placed_.top};
    SIZE size{w, h};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::UpdateLayeredWindow(window_, screen, &at, &size, dc, &origin, 0, &blend, ULW_ALPHA);
    ::SelectObject(dc, old);
    ::DeleteObject(dib);
  }
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
}

// The buttons say how they look now; the picture follows when that changed.
void Navbar::noteLook(const DRAWITEMSTRUCT& item) {
  const int i = item.CtlID == kHomeId ? 0 : 1;
  const Look now{(item.itemState & ODS_FOCUS) != 0, (item.itemState & ODS_SELECTED) != 0};
  if (looks_[i] == now) return;
  looks_[i] = now;
  compose();
}

LRESULT CALLBACK Navbar::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Navbar*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Navbar*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  if (message == ownerMovedMessage()) {
    self->place();
    return 0;
  }
  switch (message) {
    case WM_MOUSEACTIVATE:
      // A click on the bar leaves the main window active, as a click on the page does.
      return MA_NOACTIVATE;
    case WM_ERASEBKGND:
      return TRUE;
    case WM_DRAWITEM:
      self->noteLook(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_GETOBJECT:
      // The panel is a toolbar to readers, named by its text.
      if (LRESULT answer =
              win32::answerGetObject(window, wparam, lparam, {ROLE_SYSTEM_TOOLBAR, {}, {}}))
        return answer;
      break;
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        // A click sent by an assistive tool while the bar lies under an alert does nothing.
        if (!::IsWindowEnabled(reinterpret_cast<HWND>(lparam))) return 0;
        if (LOWORD(wparam) == kHomeId) self->home();
        if (LOWORD(wparam) == kBackId) self->back();
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tavrin
