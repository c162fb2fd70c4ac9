#include "views/win32/navbar.h"

#include <cmath>
#include <utility>

#include "core/look.h"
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
// The right bar's top edge lies at this fraction of the room left beside it.
constexpr double kRightBarPlace = 0.875;

// The page's own windows are opaque GDI, so the panel's black at alpha 0x8A is composed over
// white, the colour the page shows most; likewise the glyphs' white at 0x8A over brandColor.
constexpr uint32_t kBlack = 0xFF000000;
constexpr unsigned kPanelAlpha = 0x8A;
COLORREF panelColour() {
  return win32::blend(kBlack, kPanelAlpha, RGB(0xff, 0xff, 0xff));
}
COLORREF glyphColour() {
  return win32::blend(0xFFFFFFFF, kPanelAlpha, win32::rgb(brandColor));
}
// Keyboard focus lays 0xEB181D29 over the face.
COLORREF focusedFace() {
  return win32::blend(0xFF181D29, 0xEB, win32::rgb(brandColor));
}

}  // namespace

Navbar::Navbar(const AppConfig& config, Navigator& navigator, std::string position, HWND parent)
    : position_(std::move(position)), state_(config, navigator, [this] { render(); }) {
  static const bool registered = (win32::registerClass(kClass, &Navbar::windowProc), true);
  (void)registered;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  window_ = ::CreateWindowExW(0, kClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0,
                              0, parent, nullptr, instance, this);
  const DWORD style = WS_CHILD | WS_TABSTOP | BS_OWNERDRAW;
  home_ =
      ::CreateWindowExW(0, L"Button", L"Home", style, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kHomeId)), instance, nullptr);
  back_ =
      ::CreateWindowExW(0, L"Button", L"Back", style, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBackId)), instance, nullptr);
  state_.setMounted(true);
  render();
}

Navbar::~Navbar() {
  state_.setMounted(false);
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (glyphFont_) ::DeleteObject(glyphFont_);
}

void Navbar::describe(WebViewControllerPtr controller) {
  state_.describe(std::move(controller));
  render();
}

// Touches the windows only when something changed, so repeated descriptions cost nothing.
void Navbar::render() {
  if (window_ == nullptr) return;
  const Rendered now{state_.webViewController() != nullptr, state_.backAvailable(),
                     state_.barLength(), win32::dpiOf(window_)};
  if (rendered_ == now) return;
  rendered_ = now;
  if (!now.present) {
    // Nothing to drive yet: draw nothing.
    ::ShowWindow(window_, SW_HIDE);
    return;
  }
  // As on GTK, the buttons show on the right bar only; the top and bottom bars are the panel.
  const bool right = position_ == "right";
  ::ShowWindow(home_, right ? SW_SHOWNA : SW_HIDE);
  ::ShowWindow(back_, right && now.backAvailable ? SW_SHOWNA : SW_HIDE);
  place();
  ::ShowWindow(window_, SW_SHOWNA);
  ::InvalidateRect(window_, nullptr, TRUE);
}

void Navbar::place() {
  if (!rendered_ || !rendered_->present) return;
  const UINT dpi = rendered_->dpi;
  const int length = static_cast<int>(std::lround(rendered_->barLength));
  const bool right = position_ == "right";
  const int w = win32::scaled(right ? kThickness : length, dpi);
  const int h = win32::scaled(right ? length - 95 : kThickness, dpi);
  RECT room;
  ::GetClientRect(::GetParent(window_), &room);
  int x = (room.right - w) / 2, y = 0;
  if (right) {
    x = room.right - w;
    y = static_cast<int>(std::lround(kRightBarPlace * (room.bottom - h)));
  } else if (position_ == "bottom") {
    y = room.bottom - h;
  }
  ::SetWindowPos(window_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);

  // Rounded only on the side facing the page: the rounding of a larger rectangle, cut off.
  const int r = win32::scaled(kRadius, dpi);
  const int d = 2 * r;
  HRGN shape = right                   ? ::CreateRoundRectRgn(0, 0, w + d, h + 1, d, d)
               : position_ == "bottom" ? ::CreateRoundRectRgn(0, 0, w + 1, h + d, d, d)
                                       : ::CreateRoundRectRgn(0, -d, w + 1, h + 1, d, d);
  ::SetWindowRgn(window_, shape, TRUE);  // the system owns the region now

  // The column of discs, centred in the panel.
  const int disc = win32::scaled(kDisc, dpi);
  const int cell = win32::scaled(kDisc + 2 * kMargin, dpi);
  const int count = rendered_->backAvailable ? 2 : 1;
  const int top = (h - count * cell) / 2 + win32::scaled(kMargin, dpi);
  const int left = (w - disc) / 2;
  ::SetWindowPos(home_, nullptr, left, top, disc, disc, SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(back_, nullptr, left, top + cell, disc, disc, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Navbar::drawButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT& r = item.rcItem;
  win32::fill(dc, r, panelColour());
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  COLORREF face = focused ? focusedFace() : win32::rgb(brandColor);
  if (pressed) face = win32::blend(0xFFFFFFFF, 0x29, face);
  HBRUSH brush = ::CreateSolidBrush(face);
  HPEN pen = focused ? ::CreatePen(PS_SOLID, 2, glyphColour()) : nullptr;
  HGDIOBJ oldBrush = ::SelectObject(dc, brush);
  HGDIOBJ oldPen = ::SelectObject(dc, pen ? static_cast<HGDIOBJ>(pen) : ::GetStockObject(NULL_PEN));
  ::Ellipse(dc, r.left, r.top, r.right + 1, r.bottom + 1);
  ::SelectObject(dc, oldPen);
  ::SelectObject(dc, oldBrush);
  ::DeleteObject(brush);
  if (pen) ::DeleteObject(pen);

  const UINT dpi = win32::dpiOf(window_);
  if (glyphFont_ == nullptr || glyphDpi_ != dpi) {
    if (glyphFont_) ::DeleteObject(glyphFont_);
    glyphFont_ = win32::makeFont(L"FontAwesome", kGlyphSize, FW_NORMAL, dpi);
    glyphDpi_ = dpi;
  }
  HGDIOBJ oldFont = ::SelectObject(dc, glyphFont_);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, glyphColour());
  RECT text = r;
  ::DrawTextW(dc, item.CtlID == kHomeId ? kHomeGlyph : kBackGlyph, 1, &text,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, oldFont);
}

LRESULT CALLBACK Navbar::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Navbar*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Navbar*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_ERASEBKGND:
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      RECT r;
      ::GetClientRect(window, &r);
      win32::fill(dc, r, panelColour());
      ::EndPaint(window, &ps);
      return 0;
    }
    case WM_DRAWITEM:
      self->drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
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
