#include "views/win32/intro_page.h"

#include <utility>

#include "core/look.h"
#include "views/win32/win32_accessible.h"
#include "views/win32/win32_drawing.h"

namespace tavrin {
namespace {

constexpr wchar_t kClass[] = L"TavrinIntro";
// FontAwesome 4.7's globe.
constexpr wchar_t kGlobe[] = L"\xF0AC";
// Logical pixels, scaled by the window's DPI.
constexpr int kGlyphSize = 100;

}  // namespace

IntroPage::IntroPage(Loop& loop, Navigator& navigator, ScreenBuilder next)
    : state_(loop, navigator, std::move(next)) {}

IntroPage::~IntroPage() {
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (glyphFont_) ::DeleteObject(glyphFont_);
}

HWND IntroPage::create(HWND parent) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;  // the glyph stays centred
    wc.lpfnWndProc = &IntroPage::windowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  window_ = ::CreateWindowExW(0, kClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                              nullptr, ::GetModuleHandleW(nullptr), this);
  return window_;
}

void IntroPage::paint(HDC dc) {
  RECT r;
  ::GetClientRect(window_, &r);
  HBRUSH fill = ::CreateSolidBrush(win32::rgb(brandColor));
  ::FillRect(dc, &r, fill);
  ::DeleteObject(fill);

  const UINT dpi = win32::dpiOf(window_);
  if (glyphFont_ == nullptr || glyphDpi_ != dpi) {
    if (glyphFont_) ::DeleteObject(glyphFont_);
    glyphFont_ =
        ::CreateFontW(-MulDiv(kGlyphSize, static_cast<int>(dpi), 96), 0, 0, 0, FW_NORMAL, FALSE,
                      FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      ANTIALIASED_QUALITY, DEFAULT_PITCH, L"FontAwesome");
    glyphDpi_ = dpi;
  }
  HGDIOBJ old = ::SelectObject(dc, glyphFont_);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0xff, 0xff, 0xff));
  ::DrawTextW(dc, kGlobe, 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, old);
}

LRESULT CALLBACK IntroPage::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<IntroPage*>(create->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<IntroPage*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_ERASEBKGND:
      return TRUE;  // paint covers everything
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      self->paint(dc);
      ::EndPaint(window, &ps);
      // Only a paint on screen counts: the navigator's fade also prints the screen beforehand.
      if (!self->painted_ && ::IsWindowVisible(window)) {
        self->painted_ = true;
        self->state_.waiting();
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      self->paint(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_GETOBJECT:
      // The emblem is the application's: a picture named after it, not its private-use glyph.
      if (LRESULT answer =
              win32::answerGetObject(window, wparam, lparam, {ROLE_SYSTEM_GRAPHIC, L"Tavrin", {}}))
        return answer;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tavrin
